/*
 * Builds and runs the dialog for time, date, Bates, log file, external application and function
 * script settings. The list on the left picks a page of the stacked widget, and each edit
 * refreshes its example and the Set as default button. That button depends on a text signature of
 * the settings, compared with the one taken when the dialog was shown or the button last pressed.
 * The external applications page is built on its first visit. The script manager runs beside the
 * dialog, which stays disabled until ScriptManagerClosed is called.
 */
#include "stamps/ui/DynamicTextSettingsForm.h"

#include "core/base/Messages.h"
#include "core/text/Encodings.h"
#include "core/text/StrUtils.h"
#include "core/time/DateTimeUtils.h"
#include "core/ui/Controls.h"
#include "core/ui/Dialogs.h"
#include "core/ui/Prompter.h"
#include "core/ui/WindowDriver.h"
#include "scripting/lists/ActiveScripts.h"
#include "stamps/dyntext/DynText.h"
#include "stamps/ui/DynTextScripts.h"
#include "stamps/ui/ExternalApplicationsForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QJsonArray>
#include <QShowEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessivo::stamps {

namespace {

// The current local time as a TDateTime, taken anew for each example.
TDateTime now()
{
    TDateTime dt = 0;
    SystemTimeToDateTime(SystemTimeFromQDateTime(QDateTime::currentDateTime()), dt);
    return dt;
}

// The start number as the dialog reads it: 0 when it is no number.
int32_t startNumber(const QLineEdit* edit)
{
    bool ok = false;
    // The conversion also fails outside the int32_t range, so 2147483648 gives 0 just as letters
    // do.
    const int32_t v = edit->text().trimmed().toInt(&ok);
    return ok ? v : 0;
}

} // namespace

// Creates the controls, lays them out, connects the signals and only then sets the first values,
// so that the handlers fill the Bates example and bring the up-down in line with its edit.
TDynamicTextSettingsForm::TDynamicTextSettingsForm(QWidget* owner)
    : TForm(owner, QStringLiteral("DynamicTextSettingsForm"))
{
    setWindowTitle(QStringLiteral("Dynamic text settings"));
    OnEditScripts = [this](QWidget*) -> QWidget* {
        // The empty model and the prompter only fill the parameters; EditDynTextScripts uses
        // neither, so they may end with this call although the manager stays open.
        pdf::engine::TStampObjectList none;
        TPrompter prompter(this);
        return EditDynTextScripts(none, this, prompter);
    };
    // ScriptLists is read when the hook runs, not when it is made, so lists assigned after
    // construction are the ones used.
    OnScriptManagerAction = [this](QWidget* manager, int action, int index) {
        DoDynTextScriptManagerAction(manager, action, index, ScriptLists);
    };
    ListBox1 = NamedControl(new QListWidget(this), "ListBox1");
    // The order of these entries is the order of the pages: a row number is used directly as the
    // page index and to caption the group boxes.
    ListBox1->addItems({QStringLiteral("Time and date"), QStringLiteral("Bates numbering"),
                        QStringLiteral("Bates log file"), QStringLiteral("External applications"),
                        QStringLiteral("Function scripts")});
    PageControl1 = NamedControl(new QStackedWidget(this), "PageControl1");
    TabSheet1 = NamedControl(new QWidget(PageControl1), "TabSheet1");
    TabSheet2 = NamedControl(new QWidget(PageControl1), "TabSheet2");
    TabSheet3 = NamedControl(new QWidget(PageControl1), "TabSheet3");
    TabSheet4 = NamedControl(new QWidget(PageControl1), "TabSheet4");
    ScriptsTabSheet = NamedControl(new QWidget(PageControl1), "ScriptsTabSheet");
    GroupBox1 = NamedControl(new QGroupBox(TabSheet1), "GroupBox1");
    GroupBox2 = NamedControl(new QGroupBox(TabSheet2), "GroupBox2");
    GroupBox3 = NamedControl(new QGroupBox(TabSheet3), "GroupBox3");
    GroupBox4 = NamedControl(new QGroupBox(TabSheet4), "GroupBox4");
    GroupBox5 = NamedControl(new QGroupBox(ScriptsTabSheet), "GroupBox5");
    GroupBox6 = NamedControl(new QGroupBox(QStringLiteral("Time format"), GroupBox1), "GroupBox6");
    GroupBox7 = NamedControl(new QGroupBox(QStringLiteral("Date format"), GroupBox1), "GroupBox7");

    // Time and date.
    TimeFormat = NamedControl(new QLineEdit(GroupBox6), "TimeFormat");
    TimeFormatExample = NamedControl(new QLabel(GroupBox6), "TimeFormatExample");
    DateFormat = NamedControl(new QLineEdit(GroupBox7), "DateFormat");
    DateFormatExample = NamedControl(new QLabel(GroupBox7), "DateFormatExample");
    for (auto [box, edit, example] : {std::tuple{GroupBox6, TimeFormat, TimeFormatExample},
                                      std::tuple{GroupBox7, DateFormat, DateFormatExample}}) {
        auto* l = new QHBoxLayout(box);
        l->addWidget(edit, 1);
        l->addWidget(example, 1);
    }
    auto* page1 = new QVBoxLayout(GroupBox1);
    page1->addWidget(GroupBox6);
    page1->addWidget(GroupBox7);
    page1->addStretch();

    // Bates numbering.
    BatesStartNumber = NamedControl(new QLineEdit(GroupBox2), "BatesStartNumber");
    BatesNumberOfDigits = NamedControl(new QLineEdit(GroupBox2), "BatesNumberOfDigits");
    BatesNumberOfDigitsUpDown = NamedControl(new QSpinBox(GroupBox2), "BatesNumberOfDigitsUpDown");
    // The up-down clamps whatever it is given to 1 to 18, and BatesNumberOfDigitsExit relies on
    // that to bring the typed number into range.
    BatesNumberOfDigitsUpDown->setRange(1, 18);
    // As narrow as it is high, since the number itself is shown in the edit next to it.
    BatesNumberOfDigitsUpDown->setFixedWidth(BatesNumberOfDigitsUpDown->sizeHint().height());
    BatesExpression = NamedControl(new QLineEdit(GroupBox2), "BatesExpression");
    BatesNumberExample = NamedControl(new QLabel(GroupBox2), "BatesNumberExample");
    auto* page2 = new QGridLayout(GroupBox2);
    page2->addWidget(new QLabel(QStringLiteral("Start number:"), GroupBox2), 0, 0);
    page2->addWidget(BatesStartNumber, 0, 1, 1, 2);
    page2->addWidget(new QLabel(QStringLiteral("Number of digits:"), GroupBox2), 1, 0);
    page2->addWidget(BatesNumberOfDigits, 1, 1);
    page2->addWidget(BatesNumberOfDigitsUpDown, 1, 2);
    page2->addWidget(new QLabel(QStringLiteral("Expression (%1 is the number):"), GroupBox2), 2, 0);
    page2->addWidget(BatesExpression, 2, 1, 1, 2);
    page2->addWidget(BatesNumberExample, 3, 1, 1, 2);
    page2->setRowStretch(4, 1);

    // Bates log file.
    BatesCreateLogFile = NamedControl(new QCheckBox(QStringLiteral("Create log file"), GroupBox3), "BatesCreateLogFile");
    BatesLogFileFolder = NamedControl(new QLineEdit(GroupBox3), "BatesLogFileFolder");
    BatesLogFileBrowseForFolderButton = NamedControl(new QToolButton(GroupBox3), "BatesLogFileBrowseForFolderButton");
    BatesLogFileBrowseForFolderButton->setText(QStringLiteral("..."));
    BatesLogFileAppendMode = NamedControl(new QCheckBox(QStringLiteral("Append to the log file"), GroupBox3),
                                   "BatesLogFileAppendMode");
    auto* page3 = new QGridLayout(GroupBox3);
    page3->addWidget(BatesCreateLogFile, 0, 0, 1, 2);
    page3->addWidget(BatesLogFileFolder, 1, 0);
    page3->addWidget(BatesLogFileBrowseForFolderButton, 1, 1);
    page3->addWidget(BatesLogFileAppendMode, 2, 0, 1, 2);
    page3->setRowStretch(3, 1);

    // Function scripts.
    ScriptsListBox = NamedControl(new QListWidget(GroupBox5), "ScriptsListBox");
    NewBtn = NamedControl(new QPushButton(QStringLiteral("New..."), GroupBox5), "NewBtn");
    // The tag is the action number that EditBtnClick passes on to DoDynTextScriptManagerAction: 0
    // makes a new script, 1 opens the selected one.
    NewBtn->setProperty("Tag", 0);
    EditBtn = NamedControl(new QPushButton(QStringLiteral("Edit..."), GroupBox5), "EditBtn");
    EditBtn->setProperty("Tag", 1);
    auto* page5 = new QGridLayout(GroupBox5);
    page5->addWidget(ScriptsListBox, 0, 0, 3, 1);
    page5->addWidget(NewBtn, 0, 1);
    page5->addWidget(EditBtn, 1, 1);
    page5->setRowStretch(2, 1);

    // Sheets are added in the order of the list's entries. A page inserted here needs its entry at
    // the same place in ListBox1, in the list of boxes below and in the page constants.
    for (auto [sheet, box] : {std::pair<QWidget*, QGroupBox*>{TabSheet1, GroupBox1}, {TabSheet2, GroupBox2},
                              {TabSheet3, GroupBox3}, {TabSheet4, GroupBox4}, {ScriptsTabSheet, GroupBox5}}) {
        auto* l = new QVBoxLayout(sheet);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(box);
        PageControl1->addWidget(sheet);
    }

    ExampleStr = NamedControl(new QLabel(QStringLiteral("Example:"), this), "ExampleStr");
    Bevel1 = NamedControl(new QFrame(this), "Bevel1");
    Bevel2 = NamedControl(new QFrame(this), "Bevel2");
    for (QFrame* b : {Bevel1, Bevel2}) {
        b->setFrameShape(QFrame::HLine);
        b->setFrameShadow(QFrame::Sunken);
    }
    SetAsDefaultBtn = NamedControl(new QPushButton(QStringLiteral("Set as default"), this), "SetAsDefaultBtn");
    Button8 = NamedControl(new QPushButton(QStringLiteral("OK"), this), "Button8");
    Button8->setDefault(true);
    Button9 = NamedControl(new QPushButton(QStringLiteral("Cancel"), this), "Button9");

    auto* right = new QVBoxLayout;
    right->addWidget(PageControl1, 1);
    right->addWidget(Bevel1);
    right->addWidget(ExampleStr);
    right->addWidget(Bevel2);
    auto* body = new QHBoxLayout;
    body->addWidget(ListBox1);
    body->addLayout(right, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(SetAsDefaultBtn);
    buttons->addStretch();
    buttons->addWidget(Button8);
    buttons->addWidget(Button9);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);
    // Fits the widest entry plus 24 pixels, so it has to come after the entries are added.
    ListBox1->setFixedWidth(ListBox1->sizeHintForColumn(0) + 24);

    connect(ListBox1, &QListWidget::currentRowChanged, this, [this] { ListBox1Click(); });
    connect(TimeFormat, &QLineEdit::textChanged, this, &TDynamicTextSettingsForm::TimeFormatChange);
    connect(DateFormat, &QLineEdit::textChanged, this, &TDynamicTextSettingsForm::DateFormatChange);
    connect(BatesStartNumber, &QLineEdit::editingFinished, this, &TDynamicTextSettingsForm::BatesStartNumberExit);
    // The Bates example depends on all three edits, so they share one handler.
    for (QLineEdit* e : {BatesStartNumber, BatesNumberOfDigits, BatesExpression})
        connect(e, &QLineEdit::textChanged, this, &TDynamicTextSettingsForm::BatesNumberOfDigitsChange);
    // Writing the edit runs BatesNumberOfDigitsChange, which finds the same value in the up-down
    // and leaves it alone, so the two do not call each other endlessly.
    connect(BatesNumberOfDigitsUpDown, &QSpinBox::valueChanged, this,
            [this](int v) { BatesNumberOfDigits->setText(QString::number(v)); });
    connect(BatesExpression, &QLineEdit::editingFinished, this, &TDynamicTextSettingsForm::BatesExpressionExit);
    connect(BatesNumberOfDigits, &QLineEdit::editingFinished, this,
            &TDynamicTextSettingsForm::BatesNumberOfDigitsExit);
    connect(BatesCreateLogFile, &QCheckBox::toggled, this, &TDynamicTextSettingsForm::BatesCreateLogFileClick);
    connect(BatesLogFileBrowseForFolderButton, &QToolButton::clicked, this,
            &TDynamicTextSettingsForm::BatesLogFileBrowseForFolderButtonClick);
    connect(SetAsDefaultBtn, &QPushButton::clicked, this, &TDynamicTextSettingsForm::SetAsDefaultBtnClick);
    connect(ScriptsListBox, &QListWidget::currentRowChanged, this, [this] { ScriptsListBoxClick(); });
    for (QPushButton* b : {NewBtn, EditBtn})
        connect(b, &QPushButton::clicked, this, [this, b] { EditBtnClick(b->property("Tag").toInt()); });
    connect(Button8, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button9, &QPushButton::clicked, this, &QDialog::reject);
    // The folder is passed both as the starting place and as the variable that takes the choice.
    OnBrowseFolder = [](const QString& title, QString& folder) { return BrowseForFolder(title, folder, folder); };

    // FormCreate: each page's group box is captioned as its list item.
    const QList<QGroupBox*> boxes = {GroupBox1, GroupBox2, GroupBox3, GroupBox4, GroupBox5};
    for (int i = 0; i < boxes.size(); ++i)
        boxes[i]->setTitle(ListBox1->item(i)->text());
    BatesNumberOfDigits->setText(QStringLiteral("6"));
    BatesExpression->setText(QStringLiteral("%1"));
    BatesStartNumber->setText(QStringLiteral("1"));
    // The box starts unchecked and has sent no toggled signal, so the call is needed to hide the
    // log file controls.
    BatesCreateLogFileClick();
    SetFormPosition(this, poOwnerFormCenter);
    LoadForm();
    ListBox1->setCurrentRow(0);
    // Called directly as well, because setCurrentRow sends no signal when row 0 is already
    // current; running the handler twice does no harm.
    ListBox1Click();
}

// Joins the settings into one text for comparison. The time and date formats go in rather than
// their examples, which change with the clock. The Bates example covers start number, digits and
// expression together. Of the log file settings only the check box counts.
QString TDynamicTextSettingsForm::GetSettingsSignature() const
{
    return TimeFormat->text() + DateFormat->text() + BatesNumberExample->text() + GetExternalAppsText() +
           (BatesCreateLogFile->isChecked() ? QStringLiteral("-1") : QStringLiteral("0"));
}

// Offers the button only while the settings differ from the baseline: changing the time format
// shows it, and typing the old format back hides it again.
void TDynamicTextSettingsForm::UpdateSetAsDefault()
{
    SetAsDefaultBtn->setVisible(GetSettingsSignature() != DefaultsSignature);
}

// Each entry ends with CR LF, the last one too; two entries a and b give a, CR LF, b, CR LF.
// Before the external applications page exists the text is empty.
QString TDynamicTextSettingsForm::GetExternalAppsText() const
{
    if (!ExternalApps)
        return {};
    QString text;
    for (const QString& e : ExternalApps->Entries())
        text += e + QStringLiteral("\r\n");
    return text;
}

// The page is built lazily, so it is selected first to make sure ExternalApps exists before its
// entries are set.
void TDynamicTextSettingsForm::SetExternalAppsText(const QString& text)
{
    const int before = ListBox1->currentRow();
    ListBox1->setCurrentRow(kExternalAppsPage);
    ListBox1Click();
    // Empty parts are skipped because the text from GetExternalAppsText ends with a line break,
    // which would otherwise add a blank entry.
    ExternalApps->SetEntries(text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts));
    // The list shows the page that was selected; the page stays.
    const QSignalBlocker block(ListBox1);
    // With the signals blocked ListBox1Click does not run, so list and page differ until the next
    // call of it; showEvent makes one for this case.
    ListBox1->setCurrentRow(before);
}

void TDynamicTextSettingsForm::ListBox1Click()
{
    // With no row selected there is no page to go to, so the list is put back on the page that is
    // showing. The blocked signal keeps this from calling the handler again.
    if (ListBox1->currentRow() < 0) {
        const QSignalBlocker block(ListBox1);
        ListBox1->setCurrentRow(PageControl1->currentIndex());
        return;
    }
    PageControl1->setCurrentIndex(ListBox1->currentRow());
    // The stacked widget's own change signal is not connected, so this call is what fills the
    // scripts list and creates the external applications page.
    PageControl1Change();
    const int page = PageControl1->currentIndex();
    // The example line belongs to the pages that have an example.
    const bool example = page != kExternalAppsPage && page != kScriptsPage;
    for (QWidget* w : {static_cast<QWidget*>(ExampleStr), static_cast<QWidget*>(Bevel1), static_cast<QWidget*>(Bevel2)})
        w->setVisible(example);
}

void TDynamicTextSettingsForm::TimeFormatChange()
{
    TimeFormatExample->setText(FormatLocaleTime(TimeFormat->text(), now()));
    UpdateSetAsDefault();
}

void TDynamicTextSettingsForm::DateFormatChange()
{
    DateFormatExample->setText(FormatLocaleDate(DateFormat->text(), now()));
    UpdateSetAsDefault();
}

// Leaves a plain number in the edit once the user is done: 007 becomes 7, and text that is no
// number becomes 0.
void TDynamicTextSettingsForm::BatesStartNumberExit()
{
    BatesStartNumber->setText(QString::number(startNumber(BatesStartNumber)));
}

void TDynamicTextSettingsForm::BatesNumberOfDigitsChange()
{
    bool ok = false;
    const int digits = BatesNumberOfDigits->text().trimmed().toInt(&ok);
    if (ok && digits != BatesNumberOfDigitsUpDown->value()) {
        // Without the block, typing 25 would clamp the up-down to 18 and its signal would
        // overwrite the edit while the user is still typing.
        const QSignalBlocker block(BatesNumberOfDigitsUpDown);
        BatesNumberOfDigitsUpDown->setValue(digits);
    }
    // An empty or unreadable edit falls back on the up-down's last value, so the example does not
    // vanish in the middle of an edit. A readable number is used as typed, before any clamping.
    const int use = ok ? digits : BatesNumberOfDigitsUpDown->value();
    const int64_t start = startNumber(BatesStartNumber);
    BatesNumberExample->setText(FormatPaddedNumber(BatesExpression->text(), use, start));
    // The stamp refuses a number longer than its digits; the example still
    // shows it cut, in red, so that the user sees what would repeat.
    pdf::engine::TDynamicTextStampObjectsCfg cfg;
    cfg.BatesNumDigits = use;
    QString number;
    // Only the result counts here; the formatted number is dropped. A start number of 1000 with 3
    // digits is a case that turns the example red.
    batesCut_ = !FormatBatesNumber(cfg, start, 0, number);
    BatesNumberExample->setStyleSheet(batesCut_ ? QStringLiteral("color: red") : QString());
    BatesNumberExample->setToolTip(batesCut_ ? TranslateText(QStringLiteral("The number has more digits than the "
                                                                            "number of digits; stamping will fail."))
                                             : QString());
    UpdateSetAsDefault();
}

// A blank expression has no place for the number, so it goes back to the bare placeholder.
void TDynamicTextSettingsForm::BatesExpressionExit()
{
    if (BatesExpression->text().trimmed().isEmpty())
        BatesExpression->setText(QStringLiteral("%1"));
}

void TDynamicTextSettingsForm::BatesNumberOfDigitsExit()
{
    // The up-down takes its edit's value again.
    bool ok = false;
    const int digits = BatesNumberOfDigits->text().trimmed().toInt(&ok);
    BatesNumberOfDigitsUpDown->setValue(ok ? digits : BatesNumberOfDigitsUpDown->value());
    // Needed even when the up-down does not change: for a typed 25 it already stands at 18, sends
    // no signal, and only this line replaces the 25. Unreadable text is replaced by the last good
    // value in the same way.
    BatesNumberOfDigits->setText(QString::number(BatesNumberOfDigitsUpDown->value()));
}

// Shows the folder, browse button and append box only while a log file is wanted; their contents
// are kept when hidden.
void TDynamicTextSettingsForm::BatesCreateLogFileClick()
{
    const bool on = BatesCreateLogFile->isChecked();
    BatesLogFileFolder->setVisible(on);
    BatesLogFileBrowseForFolderButton->setVisible(on);
    BatesLogFileAppendMode->setVisible(on);
    UpdateSetAsDefault();
}

void TDynamicTextSettingsForm::BatesLogFileBrowseForFolderButtonClick()
{
    QString folder = BatesLogFileFolder->text();
    // The edit changes only when the hook returns true, so a cancelled choice leaves the old
    // folder.
    if (OnBrowseFolder && OnBrowseFolder(TranslateText(QStringLiteral("Select log file location")), folder))
        BatesLogFileFolder->setText(folder);
}

// Stores no settings itself: it marks the button with tag 1 and makes the present settings the new
// baseline, so the button stays hidden until something differs again.
void TDynamicTextSettingsForm::SetAsDefaultBtnClick()
{
    SetAsDefaultBtn->setProperty("Tag", 1);
    DefaultsSignature = GetSettingsSignature();
    SetAsDefaultBtn->setVisible(false);
}

// Row i shows script i of the combined lists. EditBtnClick passes the row on as that index, so the
// list box must not be sorted or filtered.
void TDynamicTextSettingsForm::fillScripts()
{
    ScriptsListBox->clear();
    if (ScriptLists)
        for (int i = 0; i < ScriptLists->GetCount(); ++i)
            ScriptsListBox->addItem(ScriptLists->GetScript(i)->name);
}

void TDynamicTextSettingsForm::PageControl1Change()
{
    if (PageControl1->currentWidget() == ScriptsTabSheet) {
        // Refilled only when the counts differ, so that coming back to the page keeps the selected
        // row. Scripts edited in the manager are brought in by ScriptManagerClosed instead.
        if (ScriptLists && ScriptsListBox->count() != ScriptLists->GetCount()) {
            fillScripts();
            if (ScriptsListBox->count() > 0)
                ScriptsListBox->setCurrentRow(0);
        }
        // Called in any case, since an empty list sends no row change and the Edit button still
        // has to be disabled.
        ScriptsListBoxClick();
    }
    // Built on the first visit and kept afterwards, so its entries survive a change of page. Code
    // that uses ExternalApps has to allow for null until then.
    if (PageControl1->currentIndex() == kExternalAppsPage && !ExternalApps) {
        ExternalApps = new TExternalApplicationsForm(this);
        ExternalApps->DynamicTextMode = true;
        ExternalApps->Button5->setVisible(false);
        ExternalApps->Button6->setVisible(false);
        ExternalApps->UseDynamicTextParameters();
        ExternalApps->Bevel1->setVisible(false);
        // Borderless, inside the page's group box.
        ExternalApps->setWindowFlags(Qt::Widget);
        ExternalApps->setParent(GroupBox4);
        auto* l = new QVBoxLayout(GroupBox4);
        // The top margin grows with the font to leave room for the group box's title; at 10 points
        // it is 15. The division is integral, so 9 points give 13.
        l->setContentsMargins(5, 3 * fontInfo().pointSize() / 2, 5, 5);
        l->addWidget(ExternalApps);
        // Changing a widget's parent hides it in Qt, so it has to be shown again explicitly.
        ExternalApps->show();
        // Entries are part of the signature, so a change to them must update the Set as default
        // button like any other setting.
        ExternalApps->OnListChanged = [this] { UpdateSetAsDefault(); };
    }
}

void TDynamicTextSettingsForm::ScriptsListBoxClick()
{
    EditBtn->setEnabled(ScriptsListBox->currentRow() >= 0);
}

// Opens the manager and then tells it what to do. Editing needs a selected row, while a new script
// works without one and passes the index -1 on unused. Both early returns come before the wait
// cursor is set, which keeps setting and restoring it in pairs.
void TDynamicTextSettingsForm::EditBtnClick(int tag)
{
    const int index = ScriptsListBox->currentRow();
    if (tag == 1 && index < 0)
        return;
    if (!OnEditScripts)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QWidget* manager = OnEditScripts(this);
    // If no manager opened, the dialog must stay enabled, because no closing call would come to
    // enable it again.
    if (manager) {
        // The manager enables this dialog again when it closes.
        setEnabled(false);
        if (OnScriptManagerAction)
            OnScriptManagerAction(manager, tag, index);
    }
    QApplication::restoreOverrideCursor();
}

// Ends the state begun in EditBtnClick. The dialog is enabled first and whatever the outcome, or a
// cancelled manager would leave it locked. Changes saved before a cancel count too, so either flag
// reloads the lists.
void TDynamicTextSettingsForm::ScriptManagerClosed(bool ok, bool changed)
{
    setEnabled(true);
    if (ok || changed) {
        // The name is copied before the refill, which deletes the list's items and with them the
        // current one.
        const QString selected = ScriptsListBox->currentItem() ? ScriptsListBox->currentItem()->text() : QString();
        const int before = ScriptsListBox->count();
        if (ScriptLists)
            ScriptLists->Reload();
        fillScripts();
        if (ScriptsListBox->count() > before) {
            ScriptsListBox->setCurrentRow(ScriptsListBox->count() - 1);
        } else {
            // Rows may have moved in the reload, so the selection is found again by its exact
            // name. If the name is gone no row is selected, and ScriptsListBoxClick disables Edit.
            const QList<QListWidgetItem*> found = ScriptsListBox->findItems(selected, Qt::MatchExactly);
            if (!found.isEmpty())
                ScriptsListBox->setCurrentItem(found.first());
        }
        ScriptsListBoxClick();
        ScriptsChanged = true;
    }
    raise();
    activateWindow();
}

// Describes what the user sees, for the window driver that showEvent reports to. The list of
// external applications is empty until that page has been built.
QJsonObject TDynamicTextSettingsForm::StateJson() const
{
    QJsonArray apps;
    if (ExternalApps)
        for (int i = 0; i < ExternalApps->ListBox1->count(); ++i)
            apps.append(ExternalApps->ItemCaption(i));
    return {{"page", PageControl1->currentIndex()},
            {"timeExample", TimeFormatExample->text()},
            {"dateExample", DateFormatExample->text()},
            {"batesExample", BatesNumberExample->text()},
            {"batesCut", batesCut_},
            {"setAsDefault", SetAsDefaultBtn->isVisibleTo(this)},
            {"externalApps", apps}};
}

void TDynamicTextSettingsForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    // A spontaneous event comes from the window system, for instance on restoring a minimized
    // window. Taking the baseline again then would make the user's unsaved changes count as the
    // defaults.
    if (event->spontaneous())
        return;
    // SetExternalAppsText may have left the external applications page showing under another list
    // row; this brings the page back to the selected row.
    if (ExternalApps)
        ListBox1Click();
    // Taken at this point so that values the opener set before showing the dialog belong to the
    // baseline. The button therefore starts hidden.
    DefaultsSignature = GetSettingsSignature();
    SetAsDefaultBtn->setVisible(false);
    if (TWindowDriver::Active() || TWindowDriver::Unattended())
        TWindowDriver::Shown(this, QStringLiteral("DynamicTextSettings"), [this] { return StateJson(); });
}

// The scale factor is not needed: the width is measured from the button's present font and text,
// with 10 pixels to spare.
void TDynamicTextSettingsForm::RescaleForm(double)
{
    const QFontMetrics fm(SetAsDefaultBtn->font());
    SetAsDefaultBtn->setMinimumWidth(fm.horizontalAdvance(SetAsDefaultBtn->text()) + 10);
}

} // namespace tessivo::stamps
