/*
 * Lets the user choose one entry from the caller's list of properties and shows the catalogue's
 * details beside it. The table model reads the caller's QStringList directly, so sorting reorders
 * that same list and the model only has to announce the change. A new selection runs through
 * selectionChanged to showDetails, which fetches the lines, and on to renderDetails, which lays
 * them out for the current width; a resize repeats just the last step. FLastSelected remembers the
 * row last chosen, so that a cleared selection can be restored, and has to be kept in step when
 * rows move.
 */
#include "manager/pickers/WindowsPropertySelectorForm.h"
#include "manager/pickers/PickerButtons.h"

#include "core/base/Messages.h"
#include "core/ui/WindowDriver.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QSplitter>
#include <QTableView>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

namespace tessivo::manager {

namespace {

// The part before the first equals sign. Without one, indexOf gives -1 and left returns the whole
// entry, so a bare name counts as canonical while displayOf gives an empty text for it.
QString canonicalOf(const QString& entry) { return entry.left(entry.indexOf(QLatin1Char('='))); }
QString displayOf(const QString& entry)
{
    const qsizetype eq = entry.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : entry.mid(eq + 1);
}

} // namespace

// Rows are asked for as they are drawn: a list of thousands of properties
// costs nothing until it is scrolled through.
class TPropertyListModel : public QAbstractTableModel {
public:
    explicit TPropertyListModel(QObject* parent) : QAbstractTableModel(parent) {}
    // Stores the pointer only; the list stays the caller's and must outlive its use here. The
    // reset makes the view drop its selection and ask for the row count again. A null list shows
    // as no rows.
    void setList(QStringList* list)
    {
        beginResetModel();
        list_ = list;
        endResetModel();
    }
    // For a list reordered in place with its length unchanged. Unlike a reset this keeps the
    // selection, but by row number, so afterwards the selected row may hold another entry and
    // SortByColumn has to move it.
    void changed() { emit dataChanged(index(0, 0), index(rowCount() - 1, 1)); }
    int rowCount(const QModelIndex& parent = {}) const override
    {
        // A valid parent would ask for the children of a cell; a flat table has none.
        return parent.isValid() || !list_ ? 0 : int(list_->size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!list_ || role != Qt::DisplayRole || index.row() >= list_->size())
            return {};
        const QString& entry = list_->at(index.row());
        // The columns are the reverse of the stored order: the display name comes first on screen
        // but second in the entry.
        return index.column() == 0 ? displayOf(entry) : canonicalOf(entry);
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return section == 0 ? TranslateText(QStringLiteral("Display Name")) : TranslateText(QStringLiteral("Canonical Name"));
    }

private:
    QStringList* list_ = nullptr;
};

TWindowsPropertySelectorForm::TWindowsPropertySelectorForm(QWidget* owner)
    : TForm(owner, QStringLiteral("WindowsPropertySelectorForm"))
{
    setWindowTitle(TranslateText(QStringLiteral("Select property")));
    auto* layout = new QVBoxLayout(this);
    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    PropertiesListView = new QTableView(Splitter1);
    PropertiesListView->setObjectName(QStringLiteral("PropertiesListView"));
    FModel = new TPropertyListModel(this);
    PropertiesListView->setModel(FModel);
    PropertiesListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    PropertiesListView->setSelectionMode(QAbstractItemView::SingleSelection);
    PropertiesListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    PropertiesListView->verticalHeader()->hide();
    PropertiesListView->setShowGrid(false);
    PropertiesListView->horizontalHeader()->setSectionsClickable(true);
    // Mouse events of an item view arrive at its viewport, not at the view itself, so the filter
    // has to sit there to see the clicks.
    PropertiesListView->viewport()->installEventFilter(this);
    Panel2 = new QWidget(Splitter1);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->installEventFilter(this);
    auto* detailsLayout = new QVBoxLayout(Panel2);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    Memo1 = new QTextEdit(Panel2);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    // A details pane to read, never to type into: no caret at any time.
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Memo1->setLineWrapMode(QTextEdit::NoWrap);
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed-pitch font takes the form's point size. A font set in pixels reports -1 for its
    // point size, and then the fixed font keeps its own.
    fixed.setPointSizeF(font().pointSizeF() > 0 ? font().pointSizeF() : fixed.pointSizeF());
    Memo1->setFont(fixed);
    // The width of a blank stands for that of each character, which holds because the font is
    // fixed-pitch. It is at least 1, since renderDetails divides by it.
    FCharWidth = std::max(1, QFontMetrics(fixed).horizontalAdvance(QLatin1Char(' ')));
    detailsLayout->addWidget(Memo1);
    layout->addWidget(Splitter1, 1);

    Panel1 = MakePickerButtonPanel(this, Button1, Button2);
    layout->addWidget(Panel1);
    Button1->setDefault(true);
    connect(PropertiesListView, &QTableView::doubleClicked, this, [this](const QModelIndex& i) {
        if (i.isValid())
            accept();
    });
    connect(PropertiesListView->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { SortByColumn(column); });
    connect(PropertiesListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionChanged(); });
    LoadForm();
}

TWindowsPropertySelectorForm::~TWindowsPropertySelectorForm() = default;

void TWindowsPropertySelectorForm::SetPropertyList(QStringList* list)
{
    FList = list;
    // The remembered row belongs to the former list. Cleared before the model is reset, it also
    // makes the first selection in the new list fetch its details even if it has the same row
    // number.
    FLastSelected = -1;
    FModel->setList(list);
}

int TWindowsPropertySelectorForm::selectedRow() const
{
    const QModelIndexList rows = PropertiesListView->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void TWindowsPropertySelectorForm::selectRow(int row)
{
    // Rows out of range, among them the -1 of a failed search, clear the selection. FLastSelected
    // is left alone.
    if (row < 0 || !FList || row >= FList->size()) {
        PropertiesListView->clearSelection();
        return;
    }
    const QModelIndex index = FModel->index(row, 0);
    PropertiesListView->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    PropertiesListView->setCurrentIndex(index);
    PropertiesListView->scrollTo(index);
}

void TWindowsPropertySelectorForm::SelectPropertyText(const QString& text)
{
    const qsizetype open = text.indexOf(QLatin1Char('['));
    // Takes what lies between the first opening bracket and the last character. In "Title
    // [System.Title]" the bracket is at 6 and the length is 20, so 12 characters from position 7
    // are taken: System.Title. The search below compares with regard to case and stops at the
    // first match.
    const QString canonical = open < 0 || text.size() < 2 ? QString() : text.mid(open + 1, text.size() - open - 2);
    int found = -1;
    if (FList && !canonical.isEmpty())
        for (int i = 0; i < FList->size(); ++i)
            if (canonicalOf(FList->at(i)) == canonical) {
                found = i;
                break;
            }
    selectRow(found);
    if (found >= 0)
        PropertiesListView->setFocus();
}

QString TWindowsPropertySelectorForm::GetSelectedPropertyText()
{
    int row = selectedRow();
    // With nothing selected the last chosen row is selected again first, so the call can change
    // the view, which is why it is not const.
    if (row < 0 && FLastSelected >= 0) {
        selectRow(FLastSelected);
        row = selectedRow();
    }
    if (row < 0 || !FList)
        return {};
    const QString& entry = FList->at(row);
    return displayOf(entry) + QStringLiteral(" [") + canonicalOf(entry) + QLatin1Char(']');
}

void TWindowsPropertySelectorForm::SortByColumn(int column)
{
    if (!FList || column < 0 || column > 1)
        return;
    // The flag is flipped before use and starts as true, so the first click on a column sorts
    // ascending and the second descending. Each column keeps its own flag, whatever was done with
    // the other in between.
    FSortFlags[column] = !FSortFlags[column];
    const bool descending = FSortFlags[column];
    const int row = selectedRow() >= 0 ? selectedRow() : FLastSelected;
    // The entry's text is noted before the sort because its row number means nothing afterwards.
    // It is a copy, as the strings in the list are about to move.
    const QString selected = row >= 0 && row < FList->size() ? FList->at(row) : QString();
    const auto key = [column](const QString& e) { return column == 0 ? displayOf(e) : canonicalOf(e); };
    // Case is ignored, and the comparison is strict in both directions, so entries with equal keys
    // keep their present order. Sorting by one column and then by the other thus leaves the first
    // order within equal names.
    std::stable_sort(FList->begin(), FList->end(), [&](const QString& a, const QString& b) {
        const int c = key(a).compare(key(b), Qt::CaseInsensitive);
        return descending ? c > 0 : c < 0;
    });
    FModel->changed();
    if (!selected.isEmpty()) {
        const int now = int(FList->indexOf(selected));
        // Set before the row is selected, so that selectionChanged finds the row unchanged and
        // does not fetch the same property's details again.
        FLastSelected = now;
        selectRow(now);
    }
}

void TWindowsPropertySelectorForm::selectionChanged()
{
    const int row = selectedRow();
    // An emptied selection is passed over on purpose of the remembered row: FLastSelected and the
    // details shown stay as they were, and eventFilter and GetSelectedPropertyText can bring the
    // row back.
    if (row < 0)
        return;
    if (row != FLastSelected || FDetails.empty())
        showDetails(row);
    FLastSelected = row;
}

void TWindowsPropertySelectorForm::showDetails(int row)
{
    FDetails.clear();
    FLabelColumn = 0;
    if (FList && row >= 0 && row < FList->size())
        FDetails = PropertyDetailsLines(canonicalOf(FList->at(row)));
    FLabelColumn = FDetails.empty() ? 0 : DetailsLabelColumn(FDetails);
    renderDetails();
}

void TWindowsPropertySelectorForm::renderDetails()
{
    // Three character widths are kept free, and the width never counts as less than 200 pixels,
    // which also covers a pane not laid out yet. At 8 pixels a character, a pane of 624 leaves
    // 600, or 75 characters; one of 100 is treated as 200, or 25.
    const int usable = std::max(200, Memo1->width() - 3 * FCharWidth);
    FRendered = RenderDetails(FDetails, FLabelColumn, usable / FCharWidth);
    // The pre element keeps the blanks that align the values with the label column. Labels and
    // values are escaped because they are plain text and could hold markup characters.
    QString html = QStringLiteral("<pre style=\"margin:0\">");
    for (const TRenderedDetail& r : FRendered) {
        if (r.Blue)
            html += QStringLiteral("<span style=\"color:#0000ff\">") + r.Label.toHtmlEscaped() + QStringLiteral("</span>");
        else
            html += r.Label.toHtmlEscaped();
        html += r.Text.toHtmlEscaped() + QLatin1Char('\n');
    }
    html += QStringLiteral("</pre>");
    Memo1->setHtml(html);
}

QStringList TWindowsPropertySelectorForm::DetailsText() const
{
    QStringList out;
    for (const TRenderedDetail& r : FRendered)
        out << r.Label + r.Text;
    return out;
}

bool TWindowsPropertySelectorForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Panel2 && event->type() == QEvent::Resize)
        renderDetails();
    // A click that leaves no row selected brings the last one back.
    if (watched == PropertiesListView->viewport() && event->type() == QEvent::MouseButtonRelease && selectedRow() < 0
        && FLastSelected >= 0)
        selectRow(FLastSelected);
    return TForm::eventFilter(watched, event);
}

void TWindowsPropertySelectorForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    if (event->spontaneous() || FShown)
        return;
    FShown = true;
    if (QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        // The height is at least 60 percent of the free area, but a taller form keeps its height;
        // the width is set regardless of what it was.
        resize(area.width() * 99 / 100, std::max(height(), area.height() * 60 / 100));
        move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
    }
    // At a width of 1000 the list gets 450 and the details 550. The columns share 446, so each
    // gets 223, and the second gives up the width of the vertical scroll bar so that both fit
    // beside it.
    const int listWidth = width() * 45 / 100;
    Splitter1->setSizes({listWidth, std::max(1, width() - listWidth)});
    const int client = listWidth - 4;
    PropertiesListView->setColumnWidth(0, client / 2);
    PropertiesListView->setColumnWidth(
        1, client / 2 - PropertiesListView->verticalScrollBar()->sizeHint().width());
    PropertiesListView->setFocus();
    // Laid out again now that the splitter has its sizes, since the number of characters per line
    // depends on the pane's width.
    renderDetails();
    if (TWindowDriver::Active() || TWindowDriver::Unattended())
        TWindowDriver::Shown(this, QStringLiteral("WindowsPropertySelectorForm"), [this] { return DriverDetails(); });
}

QJsonObject TWindowsPropertySelectorForm::DriverDetails() const
{
    QJsonArray rows;
    if (FList)
        for (const QString& e : *FList)
            rows.append(QJsonObject{{QStringLiteral("display"), displayOf(e)}, {QStringLiteral("canonical"), canonicalOf(e)}});
    const QModelIndexList sel = PropertiesListView->selectionModel()->selectedRows();
    return {{QStringLiteral("rows"), QJsonObject{{QStringLiteral("PropertiesListView"), rows}}},
            {QStringLiteral("selected"), sel.isEmpty() ? -1 : sel.front().row()},
            {QStringLiteral("Memo1"), QJsonArray::fromStringList(DetailsText())},
            {QStringLiteral("labelColumn"), FLabelColumn}};
}

} // namespace tessivo::manager
