/*
 * Shows an XMP packet as a tree of tickable properties and keeps the ticked ones in order for the
 * caller. FillFromXMP loads the packet into FXMP, stores the non-standard Info entries in it and
 * builds the tree from the result. A tick made by mouse, space bar or ToggleTick changes an item's
 * check state, which reaches itemChanged and from there tick, the one place that adds to or
 * removes from the picked lists. FPicked and FPickedItems run in parallel, so they must change
 * together. FChanging is set while the form itself alters items, so that those changes are not
 * taken for the user's.
 */
#include "manager/pickers/SelectXMPPropertiesForm.h"
#include "manager/pickers/PickerButtons.h"

#include "core/base/Messages.h"
#include "core/text/Encodings.h"
#include "core/ui/UserGuide.h"
#include "core/ui/WindowDriver.h"
#include "pdf/content/metadata/GetSetInfoTypes.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "pdf/content/metadata/XMP2.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

namespace tessivo::manager {

namespace {

// Column 0 of an item carries its XMP node as an integer under the first role and its attribute
// flag under the second. Only tickable items get a node.
constexpr int kNodeRole = Qt::UserRole + 1;
constexpr int kAttributeRole = Qt::UserRole + 2;

// The packet an empty text stands for: the wrapper and an empty rdf:RDF.
const char* const kEmptyPacket =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "</rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

// Builds the item and, by recursion, its whole subtree. An entry can be ticked only with state
// index 1 and a node behind it; the others can still be selected but get no check box, and
// ToggleTick and itemChanged pass over them by testing that flag. The items are not in the tree
// yet, so setting their state here raises no itemChanged.
QTreeWidgetItem* makeItem(const TXMPTreeItem& source)
{
    auto* item = new QTreeWidgetItem(QStringList{source.text});
    const bool tickable = source.stateIndex == 1 && source.node;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (tickable) {
        flags |= Qt::ItemIsUserCheckable;
        item->setCheckState(0, Qt::Unchecked);
        item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(source.node)));
    }
    item->setFlags(flags);
    item->setData(0, kAttributeRole, source.imageIndex == 1);
    for (const TXMPTreeItem& child : source.children)
        item->addChild(makeItem(child));
    return item;
}

// An item without the role yields an invalid variant, whose value is 0, so the result is null for
// entries that cannot be ticked.
xml::TXmlNode* nodeOf(const QTreeWidgetItem* item)
{
    return reinterpret_cast<xml::TXmlNode*>(item->data(0, kNodeRole).value<quintptr>());
}

// Visits the item before its children, children in their shown order; depth grows by one per level
// from the value given for the first item.
void walk(QTreeWidgetItem* item, int depth, const std::function<void(QTreeWidgetItem*, int)>& visit)
{
    visit(item, depth);
    for (int i = 0; i < item->childCount(); ++i)
        walk(item->child(i), depth + 1, visit);
}

} // namespace

TSelectXMPPropertiesForm::TSelectXMPPropertiesForm(QWidget* owner)
    : TForm(owner ? owner : QApplication::activeWindow(), QStringLiteral("SelectXMPPropertiesForm"))
{
    setWindowTitle(TranslateText(QStringLiteral("Select XMP properties")));
    setProperty("helpContext", HelpContext);
    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    TreeView1 = new QTreeWidget(splitter);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setHeaderHidden(true);
    TreeView1->setSelectionMode(QAbstractItemView::MultiSelection);
    TreeView1->installEventFilter(this);
    Memo1 = new QPlainTextEdit(splitter);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    layout->addWidget(splitter, 1);
    Panel1 = MakePickerButtonPanel(this, Button1, Button2);
    layout->addWidget(Panel1);
    // The signal comes for changes of an item's data of whatever kind, not just for ticks, so the
    // handler has to find out itself whether the tick changed.
    connect(TreeView1, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) { itemChanged(item); });
    LoadForm();
}

TSelectXMPPropertiesForm::~TSelectXMPPropertiesForm() = default;

void TSelectXMPPropertiesForm::SetSingleSelection(bool single)
{
    TreeView1->setSelectionMode(single ? QAbstractItemView::SingleSelection : QAbstractItemView::MultiSelection);
}

bool TSelectXMPPropertiesForm::SingleSelection() const
{
    return TreeView1->selectionMode() == QAbstractItemView::SingleSelection;
}

void TSelectXMPPropertiesForm::FillFromXMP(const QByteArray& xmp, const QList<QPair<QByteArray, QByteArray>>& info)
{
    // The picked lists hold raw pointers to tree items and to nodes of the present FXMP. They are
    // emptied here together with the tree, before FXMP is replaced, so that nothing from the
    // former packet can be reached through Picked.
    FChanging = true;
    TreeView1->clear();
    FPicked.clear();
    FPickedItems.clear();
    Memo1->clear();
    FXMP = std::make_unique<TXMP2>();
    const bool loaded = FXMP->LoadFromString(xmp.trimmed().isEmpty() ? QByteArray(kEmptyPacket) : xmp);
    if (loaded) {
        // The Info entries go into the packet before the tree is filled, which is why they show up
        // as ordinary properties. Entries with an empty name or a standard key are passed over,
        // and each remaining one is stored as text. The try stands inside the loop so that one
        // failing entry does not cost the ones after it.
        for (const auto& [name, value] : info) {
            int standard = -1;
            if (name.isEmpty() || FindStandardInfoKey(name, standard))
                continue;
            try {
                auto field = TPDFMetadataField::CreateFromDefinition(name, mvtText, true);
                field->PrepareXMPMapping();
                FXMP->SetFieldValue(*field, PDFTextStringToWide(value));
            } catch (const std::exception&) {
                // An entry whose value cannot be stored is left out.
            }
        }
        for (const TXMPTreeItem& item : FXMP->FillTreeView(true))
            TreeView1->addTopLevelItem(makeItem(item));
        TreeView1->expandAll();
    }
    if (TreeView1->topLevelItemCount() > 0)
        TreeView1->scrollToItem(TreeView1->topLevelItem(0));
    FChanging = false;
}

void TSelectXMPPropertiesForm::ToggleTick(QTreeWidgetItem* item)
{
    // Changes only the check state and leaves the rest to the itemChanged signal, so a toggle from
    // code takes the same path as a mouse click. A null item, such as no current entry when space
    // is pressed, does nothing.
    if (!item || !(item->flags() & Qt::ItemIsUserCheckable))
        return;
    item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void TSelectXMPPropertiesForm::itemChanged(QTreeWidgetItem* item)
{
    if (FChanging || !item || !(item->flags() & Qt::ItemIsUserCheckable))
        return;
    const bool on = item->checkState(0) == Qt::Checked;
    // The picked list tells the state before the change. If the box and the list agree, something
    // other than the tick changed and there is nothing to do; if they differ, the list is brought
    // into line with the box.
    const bool listed = std::find(FPickedItems.begin(), FPickedItems.end(), item) != FPickedItems.end();
    if (on != listed)
        tick(item, on);
}

void TSelectXMPPropertiesForm::tick(QTreeWidgetItem* item, bool on)
{
    // Held until the end, because the setCheckState calls below would otherwise re-enter
    // itemChanged while the two lists are only half updated.
    FChanging = true;
    Memo1->clear();
    if (on) {
        // The loop unticks all entries picked so far, not just one: SetSingleSelection changes the
        // mode alone, so several ticks made before the switch stay until the next entry is ticked.
        if (SingleSelection()) {
            for (QTreeWidgetItem* before : FPickedItems)
                before->setCheckState(0, Qt::Unchecked);
            FPickedItems.clear();
            FPicked.clear();
        }
        const bool attribute = item->data(0, kAttributeRole).toBool();
        // The value is only for display. If the field cannot be made or read, the memo stays blank
        // and the entry is picked all the same.
        try {
            auto field = TPDFMetadataField::CreateFromXMPNode(nodeOf(item), item->text(0).toUtf8(), attribute);
            field->PrepareXMPMapping();
            QString value;
            if (FXMP && FXMP->GetFieldValue(*field, value))
                Memo1->setPlainText(value);
        } catch (const std::exception&) {
        }
        item->setCheckState(0, Qt::Checked);
        FPickedItems.push_back(item);
        FPicked.push_back({item->text(0), nodeOf(item), attribute});
    } else {
        item->setCheckState(0, Qt::Unchecked);
        const auto at = std::find(FPickedItems.begin(), FPickedItems.end(), item);
        if (at != FPickedItems.end()) {
            // The position in one list is the position in the other. With A, B and C picked,
            // unticking B gives offset 1 and leaves A and C in both. FPicked goes first because
            // erasing from FPickedItems invalidates the iterator the offset is taken from.
            FPicked.erase(FPicked.begin() + (at - FPickedItems.begin()));
            FPickedItems.erase(at);
        }
    }
    FChanging = false;
}

QTreeWidgetItem* TSelectXMPPropertiesForm::FindEntry(const QString& text) const
{
    QTreeWidgetItem* found = nullptr;
    // Finding a match ends the loop over top-level items, but the walk under way still visits its
    // remaining items; the test of found inside keeps the first match from being overwritten.
    for (int i = 0; i < TreeView1->topLevelItemCount() && !found; ++i)
        walk(TreeView1->topLevelItem(i), 0, [&](QTreeWidgetItem* item, int) {
            if (!found && item->text(0) == text)
                found = item;
        });
    return found;
}

bool TSelectXMPPropertiesForm::eventFilter(QObject* watched, QEvent* event)
{
    // The space bar ticks the current entry (the tree's own handling of the
    // key would tick every selected row).
    if (watched == TreeView1 && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        ToggleTick(TreeView1->currentItem());
        return true;
    }
    return TForm::eventFilter(watched, event);
}

void TSelectXMPPropertiesForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_F1) {
        ShowUserGuide(this, HelpContext);
        return;
    }
    TForm::keyPressEvent(event);
}

void TSelectXMPPropertiesForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored. Together with FShown this limits sizing and the driver's notice to the first show,
    // so a size the user chose later is kept.
    if (event->spontaneous() || FShown)
        return;
    FShown = true;
    if (QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        // On a free area of 1920 by 1080 the form becomes 1152 by 648 and is placed 384 from the
        // left and 216 from the top. The move uses the form's actual size after the resize.
        resize(area.width() * 60 / 100, area.height() * 60 / 100);
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
    }
    if (TWindowDriver::Active() || TWindowDriver::Unattended())
        TWindowDriver::Shown(this, QStringLiteral("SelectXMPPropertiesForm"), [this] { return DriverDetails(); });
}

QJsonObject TSelectXMPPropertiesForm::DriverDetails() const
{
    QJsonArray rows;
    for (int i = 0; i < TreeView1->topLevelItemCount(); ++i)
        walk(TreeView1->topLevelItem(i), 0, [&](QTreeWidgetItem* item, int depth) {
            QJsonObject row{{QStringLiteral("text"), item->text(0)},
                            {QStringLiteral("attribute"), item->data(0, kAttributeRole).toBool()},
                            {QStringLiteral("depth"), depth}};
            // Three outcomes: true or false for an entry with a box, and null for one that cannot
            // be ticked.
            row[QStringLiteral("ticked")] = (item->flags() & Qt::ItemIsUserCheckable)
                                                ? QJsonValue(item->checkState(0) == Qt::Checked)
                                                : QJsonValue();
            rows.append(row);
        });
    QJsonArray picked;
    for (const TPickedXMPEntry& p : FPicked)
        picked.append(QJsonObject{{QStringLiteral("text"), p.Text}, {QStringLiteral("attribute"), p.IsAttribute}});
    return {{QStringLiteral("rows"), QJsonObject{{QStringLiteral("TreeView1"), rows}}},
            {QStringLiteral("picked"), picked},
            {QStringLiteral("single"), SingleSelection()},
            {QStringLiteral("Memo1"), QJsonArray::fromStringList(Memo1->toPlainText().split(QLatin1Char('\n')))}};
}

} // namespace tessivo::manager
