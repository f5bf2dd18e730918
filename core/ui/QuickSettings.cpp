/*
 * Keeps a tool window's settings texts in the data of menu actions and passes them to and from the
 * window through two callbacks. The registry is read once, at construction, and written by Store,
 * which the destructor also runs; in between, saving, renaming and re-ordering sets touch only the
 * actions. A "Tag" property of 1 on the menu marks changed sets, and without it Store leaves the
 * stored sets alone. The two dialogs work on their own widgets, so the menu takes over their
 * result only after Accepted. Fixed entries are found by position, so the order in which the
 * constructor adds them must match the enum.
 */
#include "core/ui/QuickSettings.h"

#include "core/base/Messages.h"
#include "core/base/Registry.h"
#include "core/base/SystemRoutines.h"
#include "core/ui/Translator.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <exception>

namespace tessivo {

namespace {

const QString kSection = QStringLiteral("QuickSettings");
// ToolKey is appended directly, so the trailing backslash has to stay.
const QString kRoot = QStringLiteral("\\Software\\PDFTessivo\\");

// "&" has to be replaced first: the other way round, "<" would become "&lt;" and then "&amp;lt;".
QString escapeName(QString name)
{
    name.replace('&', QLatin1String("&amp;"));
    name.replace('<', QLatin1String("&lt;"));
    return name;
}

// Undoes escapeName in reverse order. The name "&lt;" is stored as "&amp;lt;" and comes back
// intact; with "&amp;" replaced first it would end up as "<".
QString unescapeName(QString name)
{
    name.replace(QLatin1String("&lt;"), QLatin1String("<"));
    name.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return name;
}

// The first "n" element, or -1.
qsizetype nameElement(const QString& text, qsizetype& end)
{
    // Tags match in either case. The search for the closing tag starts behind the three characters
    // of "<n>".
    const qsizetype open = text.indexOf(QLatin1String("<n>"), 0, Qt::CaseInsensitive);
    if (open < 0)
        return -1;
    const qsizetype close = text.indexOf(QLatin1String("</n>"), open + 3, Qt::CaseInsensitive);
    if (close < 0)
        return -1;
    // Set only on success, to the position just past "</n>": "<n>AB</n>x" returns 0 with end 9.
    end = close + 4;
    return open;
}

} // namespace

// The name goes in front because nameElement takes the first match, so an "n" element inside the
// settings text is not mistaken for it.
QString TQuickSettings::SetText(const QString& name, const QString& settings)
{
    return QStringLiteral("<n>") + escapeName(name) + QStringLiteral("</n>") + settings;
}

// For "<n>AB</n>x" open is 0 and end is 9, so the name starts at 3 and has 9 - 4 - 0 - 3 = 2
// characters. A text without the element gives an empty name.
QString TQuickSettings::SetName(const QString& storedText)
{
    qsizetype end = 0;
    const qsizetype open = nameElement(storedText, end);
    if (open < 0)
        return QString();
    return unescapeName(storedText.mid(open + 3, end - 4 - open - 3)).trimmed();
}

QString TQuickSettings::RemoveSecretTags(const QString& text, const QStringList& tags)
{
    QString out = text;
    for (const QString& tag : tags) {
        if (tag.isEmpty())
            continue;
        // Escaped so that a tag holding pattern characters is matched literally.
        const QString t = QRegularExpression::escape(tag);
        // The lazy ".*?" stops at the first closing tag: with the tag "pw",
        // "<pw>x</pw><a>1</a><pw>y</pw>" leaves "<a>1</a>", which a greedy match would take as
        // well. The dot also matches line breaks, for values of several lines.
        const QRegularExpression element(QStringLiteral("<%1>.*?</%1>").arg(t),
                                         QRegularExpression::CaseInsensitiveOption
                                             | QRegularExpression::DotMatchesEverythingOption);
        out.remove(element);
    }
    return out;
}

TQuickSettings::TQuickSettings(const QString& toolKey, QToolButton* button, const QStringList& secretTags)
    : QObject(button), ToolKey(toolKey), Button(button), secretTags_(secretTags)
{
    Button->setText(TranslateStr(QStringLiteral("Quick settings"), kSection));
    Menu = new QMenu(Button);
    Menu->setObjectName(QStringLiteral("QuickSettingsMenu"));
    auto add = [&](const QString& caption, const char* name) {
        QAction* a = Menu->addAction(TranslateStr(caption, kSection));
        a->setObjectName(QLatin1String(name));
        return a;
    };
    // The entries and both separators fill positions 0 to 5, so the saved sets start at
    // FirstSetItem (6). An entry added or moved here needs the same change in the enum.
    QAction* lastUsed = add(QStringLiteral("Last used"), "LastUsedItem");
    QAction* reset = add(QStringLiteral("Reset"), "ResetItem");
    // Reset runs through applyItem like a set, but hands the owner an empty text.
    reset->setData(QString());
    Menu->addSeparator();
    QAction* manage = add(QStringLiteral("Manage saved..."), "ManageSavedItem");
    QAction* save = add(QStringLiteral("Save current..."), "SaveCurrentItem");
    Menu->addSeparator();
    connect(lastUsed, &QAction::triggered, this, [this, lastUsed] { applyItem(lastUsed); });
    connect(reset, &QAction::triggered, this, [this, reset] { applyItem(reset); });
    connect(manage, &QAction::triggered, this, [this] { ManageSaved(); });
    connect(save, &QAction::triggered, this, [this] { SaveCurrent(); });
    connect(Menu, &QMenu::aboutToShow, this, [this] { UpdateEnabledStates(); });
    Button->setMenu(Menu);
    Button->setPopupMode(QToolButton::InstantPopup);
    // The owner's answer is taken when it closes: at destruction the dialog
    // part of the owner is already gone.
    if (auto* dialog = qobject_cast<QDialog*>(Button->window()))
        connect(dialog, &QDialog::finished, this, [this](int result) { ownerAccepted_ = result == QDialog::Accepted; });
    // Runs after the fixed entries exist, because it fills "Last used" by position and appends the
    // sets behind them.
    load();
    UpdateEnabledStates();
}

// Store still reads the menu's actions, so the menu has to outlive this object. Both are children
// of the button, and this object became one first.
TQuickSettings::~TQuickSettings()
{
    Store();
}

// The index counts separators too. Outside the menu the result is null, which callers using the
// fixed positions don't check.
QAction* TQuickSettings::Item(int index) const
{
    const QList<QAction*> all = Menu->actions();
    return index >= 0 && index < all.size() ? all[index] : nullptr;
}

QList<QAction*> TQuickSettings::SavedSets() const
{
    return Menu->actions().mid(FirstSetItem);
}

// An unset property reads as 0, so a menu that was only loaded counts as unchanged.
bool TQuickSettings::SetsChanged() const
{
    return Menu->property("Tag").toInt() == 1;
}

// Leaves the changed mark alone, so load can use it too; AddSavedSet sets the mark itself. The
// text is read from the action at click time, so a set renamed or re-ordered later applies its
// current text.
QAction* TQuickSettings::addSet(const QString& caption, const QString& storedText)
{
    QAction* a = Menu->addAction(caption);
    a->setData(storedText);
    connect(a, &QAction::triggered, this, [this, a] { applyItem(a); });
    return a;
}

// A missing key leaves just the fixed entries. If reading the sets throws, a "LastUsed" value read
// before that stays in place.
void TQuickSettings::load()
{
    try {
        TRegistry reg(false);
        if (!reg.OpenKeyReadOnly(kRoot + ToolKey))
            return;
        if (reg.ValueExists(QStringLiteral("LastUsed")))
            Item(LastUsedItem)->setData(reg.ReadString(QStringLiteral("LastUsed")));
        std::vector<std::pair<QString, int>> sets;
        LoadIndexedStringsFromRegistry(reg, sets);
        for (const auto& [text, index] : sets)
            addSet(SetName(text), text);
    } catch (const std::exception&) {
    }
}

void TQuickSettings::UpdateEnabledStates()
{
    Item(LastUsedItem)->setEnabled(!Item(LastUsedItem)->data().toString().isEmpty());
    Item(ManageItem)->setEnabled(!SavedSets().isEmpty());
}

// For a saved set the owner receives the whole stored text, with the name element in front of the
// settings.
void TQuickSettings::applyItem(QAction* item)
{
    if (OnApplySettings)
        OnApplySettings(this, item->data().toString());
}

void TQuickSettings::ApplyLastUsed()
{
    // StoreLastUsed changes the text without refreshing the enabled state, so the state tested
    // below has to be worked out again first.
    UpdateEnabledStates();
    if (OnApplySettings && Item(LastUsedItem)->isEnabled())
        applyItem(Item(LastUsedItem));
}

// Updates only the menu entry; the registry follows in Store. Without OnGetSettings the text is
// empty, which disables "Last used" at the next refresh.
void TQuickSettings::StoreLastUsed()
{
    QString text;
    if (OnGetSettings)
        OnGetSettings(this, text);
    Item(LastUsedItem)->setData(RemoveSecretTags(text, secretTags_));
}

void TQuickSettings::SaveCurrent()
{
    QString text;
    if (OnGetSettings)
        OnGetSettings(this, text);
    if (text.isEmpty())
        return;
    // Nobody to name the set: the dialog's default answer, cancel.
    if (IsNonInteractive())
        return;
    TSaveQuickSettingsForm form(Button->window());
    form.setWindowTitle(TranslateStr(QStringLiteral("Save settings"), kSection));
    // Proposes a name with the current number of sets: "Settings 0" for the first, "Settings 2"
    // when two exist.
    form.ComboBox1->setEditText(TranslateStr(QStringLiteral("Settings"), kSection) + ' '
                                + QString::number(SavedSets().size()));
    if (form.exec() != QDialog::Accepted)
        return;
    AddSavedSet(form.ComboBox1->currentText(), text);
}

// Secret elements go before the name is put in front, so a secret tag can't strip the name
// element. Names aren't compared with existing sets: using one twice gives two entries.
void TQuickSettings::AddSavedSet(const QString& name, const QString& settings)
{
    addSet(name, SetText(name, RemoveSecretTags(settings, secretTags_)));
    Menu->setProperty("Tag", 1);
    UpdateEnabledStates();
}

// Copies the sets into the dialog's rows and, after OK, writes the rows back over the actions by
// position. With A, B and C and A deleted, the first two actions become B and C and the third is
// removed. Cancel leaves the menu untouched.
void TQuickSettings::ManageSaved()
{
    if (IsNonInteractive())
        return;
    TQuickSettingsManagerForm form(Button->window());
    form.setWindowTitle(TranslateStr(QStringLiteral("Settings repository"), kSection));
    for (QAction* a : SavedSets()) {
        auto* row = new QTreeWidgetItem(form.BookmarkList);
        row->setText(0, a->text());
        row->setText(1, a->data().toString());
    }
    form.BookmarkListChange();
    if (form.exec() != QDialog::Accepted)
        return;
    const int rows = form.BookmarkList->topLevelItemCount();
    for (int i = 0; i < rows; ++i) {
        const QTreeWidgetItem* row = form.BookmarkList->topLevelItem(i);
        // Never null here: the dialog can delete rows but not add them, so there are at least as
        // many actions as rows.
        QAction* a = Item(FirstSetItem + i);
        const QString caption = row->text(0);
        QString stored = row->text(1);
        qsizetype end = 0;
        const qsizetype open = nameElement(stored, end);
        const QString element = QStringLiteral("<n>") + escapeName(caption) + QStringLiteral("</n>");
        // Only the name element is exchanged, the settings behind it stay: "<n>A</n><x>1</x>"
        // renamed to "B&C" becomes "<n>B&amp;C</n><x>1</x>". A text without a name element gets
        // one in front.
        if (open >= 0)
            stored.replace(open, end - open, element);
        else
            stored.prepend(element);
        a->setText(caption);
        a->setData(stored);
    }
    while (SavedSets().size() > rows) {
        QAction* last = SavedSets().last();
        Menu->removeAction(last);
        delete last;
    }
    Menu->setProperty("Tag", 1);
    UpdateEnabledStates();
}

void TQuickSettings::Store()
{
    // Only "LastUsed" depends on how the owner ended. Changed sets are written even after the
    // owner was cancelled.
    const bool storeLastUsed = Completed || ownerAccepted_;
    if (!storeLastUsed && !SetsChanged())
        return;
    try {
        TRegistry reg(true);
        if (!reg.OpenKey(kRoot + ToolKey, true))
            return;
        if (storeLastUsed) {
            const QString text = Item(LastUsedItem)->data().toString();
            // An empty text doesn't overwrite the value stored by an earlier run.
            if (!text.isEmpty())
                reg.WriteString(QStringLiteral("LastUsed"), text);
        }
        if (SetsChanged()) {
            QStringList texts;
            for (QAction* a : SavedSets())
                texts << a->data().toString();
            SaveStringsToRegistry(reg, texts, true);
        }
    } catch (const std::exception&) {
    }
}

// ---- Manager ----------------------------------------------------------------------

TQuickSettingsManagerForm::TQuickSettingsManagerForm(QWidget* owner) : TForm(owner, QStringLiteral("QuickSettingsManagerForm"))
{
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    BookmarkList = new QTreeWidget(this);
    BookmarkList->setObjectName(QStringLiteral("BookmarkList"));
    BookmarkList->setColumnCount(2);
    BookmarkList->setHeaderLabels({QStringLiteral("Name"), QString()});
    // The hidden column holds the full stored text, so it travels with its row when the row is
    // moved or sorted.
    BookmarkList->setColumnHidden(1, true);
    BookmarkList->setRootIsDecorated(false);
    BookmarkList->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // Without clickable sections the header doesn't send sectionClicked, which starts the sorting.
    BookmarkList->header()->setSectionsClickable(true);
    row->addWidget(BookmarkList);
    auto* side = new QVBoxLayout;
    SpeedButton1 = new QPushButton(QStringLiteral("Up"), this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton2 = new QPushButton(QStringLiteral("Down"), this);
    SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
    SpeedButton3 = new QPushButton(QStringLiteral("Delete"), this);
    SpeedButton3->setObjectName(QStringLiteral("SpeedButton3"));
    side->addWidget(SpeedButton1);
    side->addWidget(SpeedButton2);
    side->addWidget(SpeedButton3);
    side->addStretch();
    row->addLayout(side);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addLayout(buttons);

    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QPushButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(SpeedButton3, &QPushButton::clicked, this, [this] { SpeedButton3Click(); });
    // Selection and current item can change separately, and the button states depend on both.
    connect(BookmarkList, &QTreeWidget::itemSelectionChanged, this, [this] { BookmarkListChange(); });
    connect(BookmarkList, &QTreeWidget::currentItemChanged, this, [this] { BookmarkListChange(); });
    connect(BookmarkList->header(), &QHeaderView::sectionClicked, this, [this] { BookmarkListColumnClick(); });
    LoadForm();
    BookmarkList->resizeColumnToContents(0);
}

// Up needs a row above and Down a row below: of three rows, index 0 allows only Down and index 2
// only Up. ManageSaved calls this after filling the list, as new rows aren't editable until the
// loop below sets the flag.
void TQuickSettingsManagerForm::BookmarkListChange()
{
    QTreeWidgetItem* current = BookmarkList->currentItem();
    const int index = current ? BookmarkList->indexOfTopLevelItem(current) : -1;
    const bool selected = current && current->isSelected();
    SpeedButton3->setEnabled(selected);
    SpeedButton1->setEnabled(selected && index > 0);
    SpeedButton2->setEnabled(selected && index < BookmarkList->topLevelItemCount() - 1);
    for (int i = 0; i < BookmarkList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = BookmarkList->topLevelItem(i);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
}

void TQuickSettingsManagerForm::moveSelected(int by)
{
    QTreeWidgetItem* current = BookmarkList->currentItem();
    if (!current)
        return;
    const int index = BookmarkList->indexOfTopLevelItem(current);
    const int target = index + by;
    if (target < 0 || target >= BookmarkList->topLevelItemCount())
        return;
    BookmarkList->setUpdatesEnabled(false);
    // Taking the item hands it to this method until it is inserted again. The target needs no
    // correction for the gap: moving B down in A, B, C leaves A, C, and inserting at 2 gives A, C,
    // B.
    QTreeWidgetItem* item = BookmarkList->takeTopLevelItem(index);
    BookmarkList->insertTopLevelItem(target, item);
    BookmarkList->setCurrentItem(item);
    item->setSelected(true);
    BookmarkList->scrollToItem(item);
    BookmarkList->setUpdatesEnabled(true);
    BookmarkListChange();
}

void TQuickSettingsManagerForm::SpeedButton1Click() { moveSelected(-1); }
void TQuickSettingsManagerForm::SpeedButton2Click() { moveSelected(1); }

void TQuickSettingsManagerForm::SpeedButton3Click()
{
    QTreeWidgetItem* current = BookmarkList->currentItem();
    if (!current)
        return;
    int index = BookmarkList->indexOfTopLevelItem(current);
    // A taken item no longer belongs to the list, so it has to be deleted here.
    delete BookmarkList->takeTopLevelItem(index);
    const int count = BookmarkList->topLevelItemCount();
    if (count > 0) {
        // Selects the row that moved up into the gap, or the new last row: deleting index 2 of
        // three gives min(2, 1) = 1. Repeated clicks can so delete one row after another.
        index = std::min(index, count - 1);
        BookmarkList->setCurrentItem(BookmarkList->topLevelItem(index));
        BookmarkList->topLevelItem(index)->setSelected(true);
    }
    BookmarkListChange();
}

void TQuickSettingsManagerForm::BookmarkListColumnClick()
{
    BookmarkList->sortItems(0, Qt::AscendingOrder);
    // Sorting changes row positions but not necessarily the selection, so Up and Down are worked
    // out again.
    BookmarkListChange();
}

// ---- Save dialog ------------------------------------------------------------------

TSaveQuickSettingsForm::TSaveQuickSettingsForm(QWidget* owner) : TForm(owner, QStringLiteral("SaveQuickSettingsForm"))
{
    auto* layout = new QVBoxLayout(this);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setEditable(true);
    layout->addWidget(ComboBox1);
    CheckBox1 = new QCheckBox(this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->hide();
    layout->addWidget(CheckBox1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    layout->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    // In an editable combo box the line edit gets the typed keys, so both widgets are watched.
    ComboBox1->installEventFilter(this);
    if (ComboBox1->lineEdit())
        ComboBox1->lineEdit()->installEventFilter(this);
    LoadForm();
}

void TSaveQuickSettingsForm::Button1Click()
{
    if (ComboBox1->currentText().isEmpty()) {
        MessageRequest r;
        r.caption = TranslateControlText(QStringLiteral("Error"), this);
        r.text = TranslateControlText(QStringLiteral("Please give it a name"), this);
        r.type = MsgDlgType::Error;
        ShowMessage(r);
        ComboBox1->setFocus();
        // The dialog stays open for another try, so Accepted implies a name that isn't empty.
        return;
    }
    accept();
}

void TSaveQuickSettingsForm::showEvent(QShowEvent* event)
{
    // Without the check box the buttons take its place.
    layout()->invalidate();
    TForm::showEvent(event);
}

// Enter, on the main keys or the keypad, goes through Button1 and so through its check for an
// empty name. Returning true consumes the key, so neither the combo box nor the dialog acts on it
// again.
bool TSaveQuickSettingsForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Button1->click();
            return true;
        }
    }
    return TForm::eventFilter(watched, event);
}

} // namespace tessivo
