/*
 * Keeps a list of programs in which each row's text is the whole tagged entry, while a delegate
 * paints just a caption made from it. Picking a row parses its entry into four edits; typing in an
 * edit leaves the list alone until Add or Replace builds an entry from them. ListBox1Click brings
 * buttons and edits in line with the current row, and the slots that add, delete or move rows run
 * it before they report through OnListChanged. The file and folder prompts are replaceable
 * functions, which the browse slots call instead of a dialog.
 */
#include "stamps/ui/ExternalApplicationsForm.h"

#include "core/base/Messages.h"
#include "core/exec/ExternalPrograms.h"
#include "core/text/StrUtils.h"
#include "core/ui/Controls.h"
#include "core/ui/Dialogs.h"

#include <QAction>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessivo::stamps {

namespace {

// The value goes in as it stands: tag "app" with value "run.sh" gives "<app>run.sh</app>".
QString tagged(const QString& tag, const QString& value)
{
    return '<' + tag + '>' + value + "</" + tag + '>';
}

// Draws an entry's name (with its "[Xn]" number in dynamic-text mode) two
// pixels in; the row holds the whole entry.
class EntryDelegate : public QStyledItemDelegate {
public:
    explicit EntryDelegate(TExternalApplicationsForm* form) : QStyledItemDelegate(form), form_(form) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The base call must come first: it fills the text from the item, which is the whole
        // tagged entry, and the caption then replaces that for painting.
        QStyledItemDelegate::initStyleOption(option, index);
        option->text = form_->ItemCaption(index.row());
        option->rect.adjust(2, 0, 0, 0);
    }

private:
    TExternalApplicationsForm* form_;
};

// An up-down that opens a menu under the mouse on a left press.
class MenuButton : public QToolButton {
public:
    using QToolButton::QToolButton;
    QMenu* Menu = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // popup returns at once, so the button's own press handling below still runs. Without a
        // Menu, or with another mouse button, this is a plain tool button.
        if (event->button() == Qt::LeftButton && Menu)
            Menu->popup(event->globalPosition().toPoint());
        QToolButton::mousePressEvent(event);
    }
};

} // namespace

TExternalApplicationsForm::TExternalApplicationsForm(QWidget* owner)
    : TForm(owner, QStringLiteral("ExternalApplicationsForm"))
{
    setWindowTitle(QStringLiteral("External applications"));
    ListBox1 = NamedControl(new QListWidget(this), "ListBox1");
    // A view does not take ownership of its delegate; the form, given as parent, deletes it.
    ListBox1->setItemDelegate(new EntryDelegate(this));
    ExternalAppName = NamedControl(new QLineEdit(this), "ExternalAppName");
    ExternalApp = NamedControl(new QLineEdit(this), "ExternalApp");
    ExternalAppWorkDir = NamedControl(new QLineEdit(this), "ExternalAppWorkDir");
    ExternalAppParams = NamedControl(new QLineEdit(this), "ExternalAppParams");
    Button1 = NamedControl(new QPushButton(QStringLiteral("..."), this), "Button1");
    ADDbtn = NamedControl(new QPushButton(QStringLiteral("Add"), this), "ADDbtn");
    ReplaceBtn = NamedControl(new QPushButton(QStringLiteral("Replace"), this), "ReplaceBtn");
    UpBtn = NamedControl(new QPushButton(QStringLiteral("Up"), this), "UpBtn");
    DownBtn = NamedControl(new QPushButton(QStringLiteral("Down"), this), "DownBtn");
    DeleteBtn = NamedControl(new QPushButton(QStringLiteral("Delete"), this), "DeleteBtn");
    Button5 = NamedControl(new QPushButton(QStringLiteral("OK"), this), "Button5");
    Button6 = NamedControl(new QPushButton(QStringLiteral("Cancel"), this), "Button6");
    Bevel1 = NamedControl(new QFrame(this), "Bevel1");
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);

    WorkDirPopupMenu = NamedControl(new QMenu(this), "WorkDirPopupMenu");
    Browse1 = NamedControl(WorkDirPopupMenu->addAction(QStringLiteral("Browse...")), "Browse1");
    N1 = NamedControl(WorkDirPopupMenu->addSeparator(), "N1");
    Selectedfiledirectory1 = NamedControl(WorkDirPopupMenu->addAction(QStringLiteral("Selected file directory")),
                                   "Selectedfiledirectory1");
    ParamsPopupMenu = NamedControl(new QMenu(this), "ParamsPopupMenu");
    Selectedfilefullpath1 = NamedControl(ParamsPopupMenu->addAction(QStringLiteral("Selected file full path")),
                                  "Selectedfilefullpath1");
    Activefilename1 = NamedControl(ParamsPopupMenu->addAction(QStringLiteral("Active file name")), "Activefilename1");
    Selectedfilesfullpathlist1 = NamedControl(ParamsPopupMenu->addAction(QStringLiteral("Selected files full path list")),
                                       "Selectedfilesfullpathlist1");
    Selectedfilesnameslist1 = NamedControl(ParamsPopupMenu->addAction(QStringLiteral("Selected files names list")),
                                    "Selectedfilesnameslist1");
    // The tag of a parameters item is its placeholder's index.
    const QList<QAction*> params = {Selectedfilefullpath1, Activefilename1, Selectedfilesfullpathlist1,
                                    Selectedfilesnameslist1};
    for (int i = 0; i < params.size(); ++i) {
        params[i]->setData(i);
        connect(params[i], &QAction::triggered, this, [this, a = params[i]] { Selectedfilesnameslist1Click(a); });
    }
    connect(Browse1, &QAction::triggered, this, &TExternalApplicationsForm::Button2Click);
    connect(Selectedfiledirectory1, &QAction::triggered, this, &TExternalApplicationsForm::Selectedfiledirectory1Click);
    auto* up1 = NamedControl(new MenuButton(this), "UpDown1");
    up1->Menu = WorkDirPopupMenu;
    up1->setArrowType(Qt::DownArrow);
    UpDown1 = up1;
    auto* up2 = NamedControl(new MenuButton(this), "UpDown2");
    up2->Menu = ParamsPopupMenu;
    up2->setArrowType(Qt::DownArrow);
    UpDown2 = up2;

    // The row that the signal carries is dropped, because ListBox1Click reads the current row
    // itself and is also called directly where no signal comes.
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this] { ListBox1Click(); });
    // textChanged is sent for text set by code too, so Add and Replace follow a picked row, a
    // browsed program and an inserted placeholder as well as typing.
    for (QLineEdit* e : {ExternalAppName, ExternalApp, ExternalAppWorkDir, ExternalAppParams})
        connect(e, &QLineEdit::textChanged, this, [this] { ExternalAppCfgChange(); });
    connect(Button1, &QPushButton::clicked, this, &TExternalApplicationsForm::Button1Click);
    connect(ADDbtn, &QPushButton::clicked, this, &TExternalApplicationsForm::ADDbtnClick);
    connect(ReplaceBtn, &QPushButton::clicked, this, &TExternalApplicationsForm::ReplaceBtnClick);
    connect(DeleteBtn, &QPushButton::clicked, this, &TExternalApplicationsForm::DeleteBtnClick);
    connect(UpBtn, &QPushButton::clicked, this, &TExternalApplicationsForm::UpBtnClick);
    connect(DownBtn, &QPushButton::clicked, this, &TExternalApplicationsForm::DownBtnClick);
    connect(Button5, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button6, &QPushButton::clicked, this, &QDialog::reject);

    auto* grid = new QGridLayout;
    auto label = [this](const char* text, QWidget* buddy) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setBuddy(buddy);
        return l;
    };
    grid->addWidget(label("Name:", ExternalAppName), 0, 0);
    grid->addWidget(ExternalAppName, 0, 1, 1, 2);
    grid->addWidget(label("Application:", ExternalApp), 1, 0);
    grid->addWidget(ExternalApp, 1, 1);
    grid->addWidget(Button1, 1, 2);
    grid->addWidget(label("Work folder:", ExternalAppWorkDir), 2, 0);
    grid->addWidget(ExternalAppWorkDir, 2, 1);
    grid->addWidget(UpDown1, 2, 2);
    grid->addWidget(label("Parameters:", ExternalAppParams), 3, 0);
    grid->addWidget(ExternalAppParams, 3, 1);
    grid->addWidget(UpDown2, 3, 2);
    auto* side = new QVBoxLayout;
    for (QPushButton* b : {ADDbtn, ReplaceBtn, UpBtn, DownBtn, DeleteBtn})
        side->addWidget(b);
    side->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(ListBox1, 1);
    top->addLayout(side);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button5);
    buttons->addWidget(Button6);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(grid);
    layout->addWidget(Bevel1);
    layout->addLayout(buttons);

    // The choice is written to file only on success, so a cancelled prompt leaves the caller's
    // string as it was.
    OnBrowseProgram = [this](const QString& title, const QString& filter, const QString& startFolder, QString& file) {
        TFileDialogSetup d;
        d.Name = QStringLiteral("OpenDialog1");
        d.Title = title;
        d.Filter = filter;
        d.InitialDir = startFolder;
        d.Options = ofFileMustExist | ofPathMustExist;
        d.Owner = this;
        if (!ExecuteOpenDialogW(d))
            return false;
        file = d.FileName;
        return true;
    };
    OnBrowseFolder = [](const QString& title, QString& folder) {
        return BrowseForFolder(title, QString(), folder);
    };
    SetFormPosition(this, poOwnerFormCenter);
    LoadForm();
    // Sets the buttons for the starting state: without a current row, Up, Down, Delete and Replace
    // are disabled.
    ListBox1Click();
}

// The tag names must match those ListBox1Click reads. All four tags are written even when an edit
// is empty, and their order is fixed, which matters because ExternalAppCfgChange compares the
// result with the stored entry as plain text.
QString TExternalApplicationsForm::BuildEntry() const
{
    return tagged(QStringLiteral("Name"), ExternalAppName->text()) + tagged(QStringLiteral("app"), ExternalApp->text()) +
           tagged(QStringLiteral("WorkDir"), ExternalAppWorkDir->text()) +
           tagged(QStringLiteral("params"), ExternalAppParams->text());
}

// Returns the full tagged entries in row order, not the captions seen on screen; the order is what
// numbers them in dynamic-text mode.
QStringList TExternalApplicationsForm::Entries() const
{
    QStringList out;
    for (int i = 0; i < ListBox1->count(); ++i)
        out << ListBox1->item(i)->text();
    return out;
}

// Empty strings are dropped and later entries close up: "a", "", "b" become rows 0 and 1, numbered
// [X1] and [X2]. OnListChanged is not called from here, so an owner that fills the list gets no
// change report from it.
void TExternalApplicationsForm::SetEntries(const QStringList& entries)
{
    ListBox1->clear();
    for (const QString& e : entries)
        if (!e.isEmpty())
            ListBox1->addItem(e);
    updateScrollWidth();
    ListBox1Click();
}

// Row 0 named "Editor" gives "[X1] Editor" in dynamic-text mode and "Editor" otherwise. The name
// is joined on after arg has run, so a percent sign in it is left alone. A row outside the list
// gives an empty caption.
QString TExternalApplicationsForm::ItemCaption(int row) const
{
    const QListWidgetItem* item = ListBox1->item(row);
    if (!item)
        return {};
    const QString name = GetTagValueW(item->text(), QStringLiteral("Name"), false);
    return DynamicTextMode ? QStringLiteral("[X%1] ").arg(row + 1) + name : name;
}

// Reuses two existing actions under new captions and tags. Their connections stay valid because
// the click handler reads the tag when it runs. The removed actions only leave the menu; they are
// not deleted, so their pointers still hold.
void TExternalApplicationsForm::UseDynamicTextParameters()
{
    // The last two items remain: the file's name and the page number.
    ParamsPopupMenu->removeAction(Selectedfilefullpath1);
    ParamsPopupMenu->removeAction(Activefilename1);
    Selectedfilesfullpathlist1->setText(TranslateText(QStringLiteral("Filename")));
    Selectedfilesfullpathlist1->setData(0);
    Selectedfilesnameslist1->setText(TranslateText(QStringLiteral("Page number")));
    Selectedfilesnameslist1->setData(4);
}

// Without a current row the edits keep their text, so a typed entry can still be added;
// DeleteBtnClick therefore clears them itself when the list runs empty.
void TExternalApplicationsForm::ListBox1Click()
{
    const int row = ListBox1->currentRow();
    UpBtn->setEnabled(row > 0);
    // The last row cannot go down: with 3 rows, row 2 fails 2 < 2. An empty list has row -1 and
    // fails the first test.
    DownBtn->setEnabled(row >= 0 && row < ListBox1->count() - 1);
    DeleteBtn->setEnabled(row >= 0);
    if (row >= 0) {
        const QString entry = ListBox1->item(row)->text();
        // Each setText may run ExternalAppCfgChange while the other edits still hold the previous
        // entry, so the button states are provisional until all four are filled.
        ExternalAppName->setText(GetTagValueW(entry, QStringLiteral("Name"), false));
        ExternalApp->setText(GetTagValueW(entry, QStringLiteral("app"), false));
        ExternalAppWorkDir->setText(GetTagValueW(entry, QStringLiteral("WorkDir"), false));
        ExternalAppParams->setText(GetTagValueW(entry, QStringLiteral("params"), false));
    }
    // Needed even after the edits were set, because setText sends no signal when the text stays
    // the same, while the row that Replace compares with may have changed.
    ExternalAppCfgChange();
}

// Name and program are required; work folder and parameters may be empty. Replace needs, besides
// that, a current row whose entry differs from the edits.
void TExternalApplicationsForm::ExternalAppCfgChange()
{
    ADDbtn->setEnabled(!ExternalAppName->text().isEmpty() && !ExternalApp->text().isEmpty());
    const int row = ListBox1->currentRow();
    // The row test must stand before item(row), which gives null for -1. The comparison is
    // textual, so an entry stored without one of the four tags counts as different before anything
    // is typed.
    ReplaceBtn->setEnabled(ADDbtn->isEnabled() && row >= 0 && BuildEntry() != ListBox1->item(row)->text());
}

void TExternalApplicationsForm::Button1Click()
{
    const QString filter = TranslateText(QStringLiteral("Programs")) + QStringLiteral(" (*.sh; *.py; *.pl)|*.sh;*.py;*.pl|") +
                           TranslateText(QStringLiteral("All")) + QStringLiteral(" (*)|*");
    // The prompt starts in the folder of the program now in the edit. When it is cancelled, or no
    // prompt is set, all four edits stay as they are.
    QString file;
    if (!OnBrowseProgram ||
        !OnBrowseProgram(TranslateText(QStringLiteral("Select external application")), filter,
                         QFileInfo(ExternalApp->text()).absolutePath(), file))
        return;
    const QFileInfo fi(file);
    // A choice overwrites all four edits: "/opt/t/run.sh" gives the name "run.sh" and the work
    // folder "/opt/t", and empties the parameters. The list itself changes only with Add or
    // Replace.
    ExternalAppName->setText(fi.fileName());
    ExternalApp->setText(file);
    ExternalAppWorkDir->setText(fi.absolutePath());
    ExternalAppParams->clear();
}

void TExternalApplicationsForm::Button2Click()
{
    // The string goes in as the current folder and comes out as the chosen one; it is copied back
    // only when the prompt returns true.
    QString folder = ExternalAppWorkDir->text();
    if (OnBrowseFolder && OnBrowseFolder(TranslateText(QStringLiteral("Select Destination Folder")), folder))
        ExternalAppWorkDir->setText(folder);
}

// Measures the captions, not the item texts: the tagged entries are far longer than what is
// painted and would bring up a scroll bar with nothing to scroll to. Must run after each change of
// the rows.
void TExternalApplicationsForm::updateScrollWidth()
{
    const QFontMetrics fm(ListBox1->font());
    int widest = 0;
    for (int i = 0; i < ListBox1->count(); ++i)
        widest = std::max(widest, fm.horizontalAdvance(ItemCaption(i)) + 15);
    ListBox1->setHorizontalScrollBarPolicy(widest > ListBox1->viewport()->width() ? Qt::ScrollBarAsNeeded
                                                                                   : Qt::ScrollBarAlwaysOff);
}

// The new entry goes to the end, so the numbers of the existing ones do not change. Equal entries
// are not looked for. Selecting the new row loads the edits back from it, which leaves Replace
// disabled.
void TExternalApplicationsForm::ADDbtnClick()
{
    ListBox1->addItem(BuildEntry());
    ListBox1->setCurrentRow(ListBox1->count() - 1);
    updateScrollWidth();
    ListBox1Click();
    if (OnListChanged)
        OnListChanged();
}

// The current row stays the same, so no row signal follows; Replace is switched off by hand
// because the edits and the entry now agree.
void TExternalApplicationsForm::ReplaceBtnClick()
{
    const int row = ListBox1->currentRow();
    if (row < 0)
        return;
    ListBox1->item(row)->setText(BuildEntry());
    updateScrollWidth();
    ReplaceBtn->setEnabled(false);
    if (OnListChanged)
        OnListChanged();
}

void TExternalApplicationsForm::DeleteBtnClick()
{
    const int row = ListBox1->currentRow();
    if (row < 0)
        return;
    {
        // Taking a row out and selecting another would each send row signals and load the edits
        // halfway through. They are held back here, and ListBox1Click runs once below.
        const QSignalBlocker block(ListBox1);
        // takeItem hands the item over to the caller, so it has to be deleted here.
        delete ListBox1->takeItem(row);
        if (ListBox1->count() > 0)
            ListBox1->setCurrentRow(std::max(row - 1, 0));
    }
    if (ListBox1->count() == 0)
        for (QLineEdit* e : {ExternalAppName, ExternalApp, ExternalAppWorkDir, ExternalAppParams})
            e->clear();
    updateScrollWidth();
    ListBox1Click();
    if (OnListChanged)
        OnListChanged();
}

// Swaps the texts of two neighbouring rows instead of moving items, then lets the selection follow
// the moved entry. At either end nothing happens: row 0 with delta -1 gives -1 and returns. In
// dynamic-text mode the two entries trade their [Xn] numbers.
void TExternalApplicationsForm::exchange(int delta)
{
    const int row = ListBox1->currentRow();
    const int other = row + delta;
    if (row < 0 || other < 0 || other >= ListBox1->count())
        return;
    {
        const QSignalBlocker block(ListBox1);
        const QString text = ListBox1->item(row)->text();
        ListBox1->item(row)->setText(ListBox1->item(other)->text());
        ListBox1->item(other)->setText(text);
        ListBox1->setCurrentRow(other);
    }
    ListBox1Click();
    if (OnListChanged)
        OnListChanged();
}

void TExternalApplicationsForm::UpBtnClick() { exchange(-1); }

void TExternalApplicationsForm::DownBtnClick() { exchange(1); }

void TExternalApplicationsForm::Selectedfilesnameslist1Click(QAction* item)
{
    // A null action gives -1 and is refused, as is a tag past the end of ExternalAppParamMacros.
    const int tag = item ? item->data().toInt() : -1;
    if (tag < 0 || tag >= int(ExternalAppParamMacros.size()))
        return;
    // insert puts the text at the caret, replacing any selection; the focus then returns to the
    // edit so that typing can go on.
    ExternalAppParams->insert(QLatin1String(ExternalAppParamMacros[size_t(tag)]));
    ExternalAppParams->setFocus();
}

void TExternalApplicationsForm::Selectedfiledirectory1Click()
{
    // Replaces the whole folder, unlike the parameter placeholders, which are inserted into the
    // text.
    ExternalAppWorkDir->setText(QStringLiteral("$AFDir"));
}

// The first row is selected only if none is current, so a choice made earlier survives hiding and
// showing. The scroll bar is settled again here because it depends on the width of the list on
// screen.
void TExternalApplicationsForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    if (ListBox1->count() > 0 && ListBox1->currentRow() < 0)
        ListBox1->setCurrentRow(0);
    updateScrollWidth();
    ListBox1Click();
}

// The factor is not used: the menu buttons take their height from the size hint of the edit beside
// them.
void TExternalApplicationsForm::RescaleForm(double)
{
    for (QToolButton* b : {UpDown1, UpDown2})
        b->setFixedHeight(ExternalAppWorkDir->sizeHint().height());
    AdjustListBoxItemHeight(ListBox1);
}

} // namespace tessivo::stamps
