// Merging: the source list (each row a file with its page rule, page count,
// folder and copies) filled from the job with every file's page count read
// first, and the straight and interleaved merge runs over it, saved where
// the job or the person says.

#include "MixToolsForm.h"
#include "MixToolsRun.h"

#include "core/files/TempFiles.h"
#include "core/text/Encodings.h"
#include "core/ui/Gauge.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "tools/imagesources/ImagesDecoder.h"
#include "pdf/engine/assembler/SplitMergeAppend.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "pdf/engine/rules/SplitRules.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "scripting/lists/FunctionScripts.h"
#include "tools/rename/ReplaceWithMetadata.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QTreeWidget>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <QPainter>
#include <QTimer>
#include <QSignalBlocker>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>

namespace tessivo::mixtools {

using namespace pdf::engine;

namespace {

// The cell editor of both lists: only the rule, copies and position cells
// edit, each refusing the characters it cannot hold while typing; the
// typed text is judged by the window when editing ends.
class TListCellDelegate : public QStyledItemDelegate {
public:
    // The parent has to be the list itself, because paint casts parent() back to QTreeWidget to
    // reach the rows.
    TListCellDelegate(TMixToolsForm& form, bool targets, QObject* parent)
        : QStyledItemDelegate(parent), form_(form), targets_(targets)
    {
    }
    // The rows are flagged editable as a whole, so returning no editor is what keeps the other
    // columns from being edited.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QString allowed;
        if (targets_ && index.column() == TargetPositionColumn)
            allowed = QStringLiteral("[0-9]*");
        else if (!targets_ && index.column() == SourceRuleColumn)
            allowed = QStringLiteral("[^;xX]*"); // one rule, no step rule
        else if (!targets_ && index.column() == SourceCopiesColumn)
            allowed = QStringLiteral("-?[0-9]*");
        else
            return nullptr;
        auto* editor = qobject_cast<QLineEdit*>(QStyledItemDelegate::createEditor(parent, option, index));
        // The validator is a child of the editor and goes with it.
        if (editor)
            editor->setValidator(new QRegularExpressionValidator(QRegularExpression(allowed), editor));
        return editor;
    }
    // A row: its 1-based number centred in a box as wide as the largest
    // number, the file's type icon and name with an end ellipsis, each
    // count centred, and the folder with an ellipsis in the middle.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        auto* list = qobject_cast<QTreeWidget*>(parent());
        QTreeWidgetItem* item = list ? list->topLevelItem(index.row()) : nullptr;
        // Without a list or a row the standard painting is used, as neither number nor icon can be
        // worked out.
        if (!item) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem view(option);
        initStyleOption(&view, index);
        QStyle* style = view.widget ? view.widget->style() : QApplication::style();
        const int folderColumn = targets_ ? int(TargetFolderColumn) : int(SourceFolderColumn);
        if (index.column() == folderColumn) {
            view.textElideMode = Qt::ElideMiddle;
        } else if (index.column() != 0) {
            view.displayAlignment = Qt::AlignCenter;
        } else {
            view.textElideMode = Qt::ElideRight;
            // The background is drawn first and over the full cell, because the rectangle is
            // narrowed afterwards and the number box would otherwise be left without the selection
            // colour.
            style->drawPrimitive(QStyle::PE_PanelItemViewItem, &view, painter, view.widget);
            // Measured on the row count, so that names line up: with 120 rows every box is as wide
            // as "120" plus 8 pixels.
            const int box = view.fontMetrics.horizontalAdvance(QString::number(list->topLevelItemCount())) + 8;
            painter->save();
            const bool selected = view.state & QStyle::State_Selected;
            const QPalette::ColorGroup group = view.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
            painter->setPen(view.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
            painter->drawText(QRect(view.rect.left(), view.rect.top(), box, view.rect.height()), Qt::AlignCenter,
                              QString::number(index.row() + 1));
            painter->restore();
            // The remaining drawing starts right of the number box, so icon and name cannot run
            // over the number.
            view.rect.setLeft(view.rect.left() + box);
            view.icon = form_.RowIcon(list, item);
            // The icon is set on the option and not in the item's data, so the style has to be
            // told that there is one to draw.
            view.features |= QStyleOptionViewItem::HasDecoration;
            const int side = view.fontMetrics.height();
            view.decorationSize = QSize(side, side);
        }
        style->drawControl(QStyle::CE_ItemViewItem, &view, painter, view.widget);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        auto* edit = qobject_cast<QLineEdit*>(editor);
        if (!edit)
            return;
        // EditedCell decides what is stored: it may correct the text, and a null string leaves the
        // cell as it was.
        const QString value = form_.EditedCell(targets_, index.row(), index.column(), edit->text());
        if (!value.isNull())
            model->setData(index, value);
    }

private:
    TMixToolsForm& form_;
    bool targets_;
};

// The file behind a source row, found through the index stored on the row and not through its
// position; an index out of range gives an empty name.
QString batchName(const TBatchFileArray& files, const QTreeWidgetItem* row)
{
    const int index = row->data(SourceFileColumn, Qt::UserRole).toInt();
    return index >= 0 && index < int(files.size()) ? files[size_t(index)].FileName : QString();
}

} // namespace

// Zero pages count as a failure, and count is written only on success, so a caller's value
// survives a file that cannot be read.
bool TMixToolsForm::GetPageCount(const QString& fileName, std::int32_t& count)
{
    std::int32_t pages = 0;
    if (!imaging::GetFilePageCount(fileName, pages, FNoWindow) || pages <= 0)
        return false;
    count = pages;
    return true;
}

// The page count is read before anything is stored, so a file that fails leaves neither a row nor
// an entry in FBatchFiles.
bool TMixToolsForm::TryAddSourceRow(const QString& fileName, const QString& rule)
{
    std::int32_t count = 0;
    if (!GetPageCount(fileName, count))
        return false;
    FBatchFiles.push_back(TBatchFile{fileName, nullptr});
    auto* row = new QTreeWidgetItem(FilesListView);
    // The entry was pushed just above, so its index is the size less one. batchName and
    // RowFileName find the file through it after the rows are reordered.
    row->setData(SourceFileColumn, Qt::UserRole, int(FBatchFiles.size()) - 1);
    row->setText(SourceFileColumn, QFileInfo(fileName).fileName());
    // Without a rule from the job the row covers the whole file: "1" for a single page, "1-12" for
    // twelve.
    row->setText(SourceRuleColumn,
                 !rule.isEmpty() ? rule : (count < 2 ? QStringLiteral("1") : QStringLiteral("1-%1").arg(count)));
    row->setText(SourcePagesColumn, QString::number(count));
    row->setText(SourceFolderColumn, QFileInfo(fileName).absolutePath());
    row->setText(SourceCopiesColumn, QStringLiteral("1"));
    row->setFlags(row->flags() | Qt::ItemIsEditable);
    for (int c : {SourceRuleColumn, SourcePagesColumn, SourceCopiesColumn})
        row->setTextAlignment(c, Qt::AlignCenter);
    return true;
}

// Shared by loaded sources and dropped targets. The names go to the run log in either case; the
// warning is left out for a job without a window, which nobody could answer.
void TMixToolsForm::reportUnadded(int failures, const QStringList& failed)
{
    if (failures == 0)
        return;
    // Added up over all loads: finishMerge deletes no source while this is above zero.
    FUnlisted += failures;
    QString names = failed.join(QLatin1Char('\n'));
    if (failures > 5)
        names += QStringLiteral("\n...");
    AddToRunLog(names);
    if (!(FNoWindow && FJobOptions))
        FPrompter.Tell(TPromptKind::Warning, QStringLiteral("Warning"),
                       TranslateText(QStringLiteral("Unable to add %d file(s) to the list"))
                               .replace(QLatin1String("%d"), QString::number(failures))
                           + QLatin1Char('\n') + names);
}

void TMixToolsForm::setupListEditing()
{
    // Each delegate is a child of its list, which both frees it and gives paint its way to the
    // rows.
    FilesListView->setItemDelegate(new TListCellDelegate(*this, false, FilesListView));
    InsertAppendFilesList->setItemDelegate(new TListCellDelegate(*this, true, InsertAppendFilesList));
    for (QTreeWidget* list : {FilesListView, InsertAppendFilesList}) {
        // Double click is not among the triggers, which leaves it to FilesListViewDblClick for
        // opening the file.
        list->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
        list->header()->setSectionsClickable(true);
        connect(list->header(), &QHeaderView::sectionClicked, this,
                [this, list](int column) { FilesListViewColumnClick(list, column); });
    }
    // The window driver's names of the columns.
    FilesListView->setProperty("columnNames",
                               QStringList{"file", "rule", "pages", "folder", "copies"});
    InsertAppendFilesList->setProperty("columnNames", QStringList{"file", "position", "pages", "folder"});
}

// Returns the text to store for an edited cell, or a null string to keep the old one. Positions
// and copies are brought into range without a word; a malformed rule is reported and the editor
// opened again.
QString TMixToolsForm::EditedCell(bool target, int row, int column, const QString& text)
{
    if (target) {
        const QTreeWidgetItem* item = InsertAppendFilesList->topLevelItem(row);
        bool number = false;
        const int position = text.toInt(&number);
        if (!item || !number)
            return {}; // not a number: the position stays
        // With 12 pages, 20 becomes 12 and 0 becomes 1. The inner max keeps the upper bound at 1
        // or more, since std::clamp needs bounds in order.
        return QString::number(std::clamp(position, 1, std::max(1, item->text(TargetPagesColumn).toInt())));
    }
    if (column == SourceCopiesColumn) {
        bool number = false;
        const int copies = text.toInt(&number);
        // Typing 250 stores 100 and -3 stores 0. A row with 0 copies gives no pages in the
        // interleaved merge.
        return number ? QString::number(std::clamp(copies, 0, 100)) : QString();
    }
    TSplitRuleParser parser;
    // Only the form of the rule is tested here; the file's page count plays no part in it.
    if (parser.Parse(WideToAnsiStr(text)))
        return text;
    // Not stored: the editor opens again on the typed text, the caret at the error.
    const int caret = std::max(parser.ErrorPos - 1, 0);
    FPrompter.Tell(TPromptKind::Error, QStringLiteral("Error"),
                   QStringLiteral("Malformed rule. First error position indicated by current cursor position"));
    // Put off until control is back in the event loop, because this call comes from the editor
    // that is just ending. The values are captured by copy, and the row is looked up again as it
    // may be gone by then.
    QTimer::singleShot(0, FilesListView, [this, row, text, caret] {
        QTreeWidgetItem* item = FilesListView->topLevelItem(row);
        if (!item)
            return;
        FilesListView->setCurrentItem(item, SourceRuleColumn);
        FilesListView->editItem(item, SourceRuleColumn);
        // editItem gives the new editor the focus, which is how it is found here. It opens on the
        // stored rule, so the rejected text is put back by hand.
        if (auto* editor = qobject_cast<QLineEdit*>(FilesListView->focusWidget())) {
            editor->setText(text);
            editor->setCursorPosition(caret);
        }
    });
    return {};
}

namespace {

// Sorted because selectedItems promises no row order, while the callers take front and back as the
// topmost and lowest selected row and move or delete in sequence.
std::vector<int> selectedRows(const QTreeWidget* list)
{
    std::vector<int> rows;
    for (QTreeWidgetItem* item : list->selectedItems())
        rows.push_back(list->indexOfTopLevelItem(item));
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

void TMixToolsForm::FilesListViewColumnClick(QTreeWidget* list, int column)
{
    // File name (without folder), page count or folder; the clicked
    // column's direction flag flips (so a first click sorts descending),
    // every other column's flag is cleared.
    const bool targets = list == InsertAppendFilesList;
    const int pagesColumn = targets ? int(TargetPagesColumn) : int(SourcePagesColumn);
    const int folderColumn = targets ? int(TargetFolderColumn) : int(SourceFolderColumn);
    // The rule, position and copies columns do not sort.
    if (column != 0 && column != pagesColumn && column != folderColumn)
        return;
    QList<bool>& descending = targets ? FTargetSortDescending : FSourceSortDescending;
    // Flags added here start as false, which is why the flip below makes the first click
    // descending.
    descending.resize(list->columnCount());
    const bool down = !descending[column];
    descending.fill(false);
    descending[column] = down;
    QList<QTreeWidgetItem*> items;
    // The rows are taken out and put back, not rebuilt, so the data stored on them, such as the
    // file index, stays with them.
    while (list->topLevelItemCount() > 0)
        items << list->takeTopLevelItem(0);
    auto key = [&](const QTreeWidgetItem* item) { return item->text(column); };
    // Stable, so rows that compare equal keep their order: sorting by name and then by folder
    // leaves the names in order within each folder.
    std::stable_sort(items.begin(), items.end(), [&](const QTreeWidgetItem* x, const QTreeWidgetItem* y) {
        int order;
        // Compared as numbers; as text, 10 would come before 9.
        if (column == pagesColumn)
            order = x->text(column).toInt() - y->text(column).toInt();
        else
            order = QString::compare(key(x), key(y), Qt::CaseInsensitive);
        // Strict in both directions, as the sort requires: two equal rows must not each come
        // before the other.
        return down ? order > 0 : order < 0;
    });
    list->addTopLevelItems(items);
    FilesListViewChange();
}

// Brings the buttons in line with the selection and the row count. Code that changes the lists
// with signals blocked has to call it itself.
void TMixToolsForm::FilesListViewChange()
{
    const QTreeWidget* list = FActiveList ? FActiveList : FilesListView;
    const std::vector<int> rows = selectedRows(list);
    const bool any = !rows.empty();
    CloneBtn->setEnabled(any && list == FilesListView);
    Button6->setEnabled(any);
    // Up needs a free row above the topmost selected one, and down, on the next line, a free row
    // below the lowest. moveSelectedRows tests the same limits.
    SpeedButton1->setEnabled(any && rows.front() > 0);
    SpeedButton2->setEnabled(any && rows.back() < list->topLevelItemCount() - 1);
    MergeSequencing->setEnabled(FilesListView->topLevelItemCount() > 1);
}

void TMixToolsForm::CloneBtnClick()
{
    // The current row need not be a selected one, so both are asked for. The clone carries the
    // same file index, and both rows then share one entry in FBatchFiles.
    QTreeWidgetItem* item = FilesListView->currentItem();
    if (!item || !item->isSelected())
        return;
    // The copy (same file, rule, count and copies) goes just before it.
    FilesListView->insertTopLevelItem(FilesListView->indexOfTopLevelItem(item), item->clone());
    FilesListViewChange();
}

// Moves the selection up for a negative step and down for a positive one. A selection already
// touching the edge in that direction does not move at all, which keeps its rows from being pushed
// together.
void TMixToolsForm::moveSelectedRows(int step)
{
    if (FMode == mmAttach || FMode == mmPackage) {
        std::vector<int> rows = selectedRows(FilesToAttachListView);
        if (rows.empty())
            return;
        const int count = FilesToAttachListView->topLevelItemCount();
        if (step < 0 && rows.front() > 0)
            MoveAttachmentRows(rows, rows.front() - 1);
        else if (step > 0 && rows.back() < count - 1)
            MoveAttachmentRows(rows, rows.back() + 2 < count ? rows.back() + 2 : -1);
        return;
    }
    QTreeWidget* list = FActiveList ? FActiveList : FilesListView;
    std::vector<int> rows = selectedRows(list);
    if (rows.empty() || (step < 0 && rows.front() == 0) || (step > 0 && rows.back() >= list->topLevelItemCount() - 1))
        return;
    // Moving rows 2 and 3 down, 3 has to go to 4 before 2 goes to 3. The other way round, the
    // first move would shift the second row to another number.
    if (step > 0)
        std::reverse(rows.begin(), rows.end()); // the last selected moves first
    // Taking rows out and putting them back disturbs the selection; with signals blocked the
    // buttons are updated once, after the last move.
    const QSignalBlocker quiet(list);
    for (int r : rows) {
        QTreeWidgetItem* item = list->takeTopLevelItem(r);
        list->insertTopLevelItem(r + step, item);
        // A row loses its selection when taken out of the list, and without this a second press
        // would find nothing to move.
        item->setSelected(true);
        list->scrollToItem(item);
    }
    FilesListViewChange();
}

void TMixToolsForm::Button6Click()
{
    if (FMode == mmAttach || FMode == mmPackage) {
        if (AttachementsListTypeTabControl->currentIndex() != 1)
            removeAttachmentRows(selectedRows(FilesToAttachListView));
        return;
    }
    QTreeWidget* list = FActiveList ? FActiveList : FilesListView;
    const std::vector<int> rows = selectedRows(list);
    if (rows.empty())
        return;
    {
        const QSignalBlocker quiet(list);
        // From the bottom up, so the row numbers still to be deleted stay right. The entries in
        // FBatchFiles remain, because the other rows refer to them by index.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            delete list->takeTopLevelItem(*it);
    }
    // The row now at the place of the last one removed, else the new last row.
    const int next = std::min(rows.back() - int(rows.size()) + 1, list->topLevelItemCount() - 1);
    // Of six rows with 2 and 4 removed, next is 4 - 2 + 1 = 3, where the former row 5 now stands.
    // An emptied list gives -1 and no current row.
    if (next >= 0)
        list->setCurrentItem(list->topLevelItem(next));
    FilesListViewChange();
}

// Both lists in their present row order, with the numbers read from the cells, so edits made by
// the person are included.
QJsonObject TMixToolsForm::listRows() const
{
    QJsonArray sources;
    for (int r = 0; r < FilesListView->topLevelItemCount(); ++r) {
        const QTreeWidgetItem* row = FilesListView->topLevelItem(r);
        sources.append(QJsonObject{{QStringLiteral("file"), batchName(FBatchFiles, row)},
                                   {QStringLiteral("rule"), row->text(SourceRuleColumn)},
                                   {QStringLiteral("pages"), row->text(SourcePagesColumn).toInt()},
                                   {QStringLiteral("copies"), row->text(SourceCopiesColumn).toInt()}});
    }
    QJsonArray targets;
    for (int r = 0; r < InsertAppendFilesList->topLevelItemCount(); ++r) {
        const QTreeWidgetItem* row = InsertAppendFilesList->topLevelItem(r);
        targets.append(QJsonObject{{QStringLiteral("file"), targetName(r)},
                                   {QStringLiteral("position"), row->text(TargetPositionColumn).toInt()},
                                   {QStringLiteral("pages"), row->text(TargetPagesColumn).toInt()}});
    }
    return {{QStringLiteral("FilesListView"), sources}, {QStringLiteral("InsertAppendFilesList"), targets}};
}

// Returns 1 with target set when the file is in place, 0 when the name given by the job could not
// be used, and -1 when the save dialog was cancelled or saving failed. In the last two cases
// target stays empty.
int TMixToolsForm::placeMergedFile(const QString& temp, const QString& lastMerged, bool ask, QString& target)
{
    target.clear();
    if (!ask && FJobOptions && !FOutputPath.isEmpty() && !FOutputPath.endsWith(QLatin1Char('/'))
        && !QFileInfo(FOutputPath).isDir()) {
        // The job names the file: moved there without asking, never over a
        // file that is there.
        const QString folder = FOutputPath.contains(QLatin1Char('/')) ? FolderOfFile(FOutputPath) : FolderOfFile(lastMerged);
        // A job name without a slash is put in the folder of the last merged file.
        const QString wanted = folder + QFileInfo(FOutputPath).fileName();
        QString log;
        if (ReplaceOutputFile(temp, wanted, 2, &log, 1, 0) == rrDone) {
            target = wanted;
            return 1;
        }
        // Kept, not lost: under the next free name beside the target, or
        // beside the first source when that folder is gone.
        const QString first = batchName(FBatchFiles, FilesListView->topLevelItem(0));
        const QString besides = QFileInfo(folder).isDir() ? folder : FolderOfFile(first);
        const QString kept = MakeUniqueFileName(besides + QFileInfo(wanted).fileName());
        // Tried once more under the free name; if that fails too, the log of the attempts goes to
        // the run log.
        if (!kept.isEmpty() && ReplaceOutputFile(temp, kept, 2, &log, 1, 0) == rrDone) {
            AddToRunLog(wanted + QStringLiteral(": ") + TranslateText(QStringLiteral("the merged file was kept as"))
                        + QLatin1Char(' ') + kept);
            ReportRunOutput(kept, false);
        } else {
            AddToRunLog(log.trimmed());
        }
        // A file kept under another name still counts as a failure of the run. Target is left
        // empty, so finishMerge sees nothing in place and deletes no source.
        FRunFailure = 1;
        return 0;
    }
    // The save dialog proposes the job's name, else the first file's name
    // (after the first '>' of an archive member) + "-merged.pdf".
    QString proposed = FOutputPath;
    // An empty path or one that names a folder gives no file name, so one is made up from the
    // first source.
    if (proposed.isEmpty() || proposed.endsWith(QLatin1Char('/')) || QFileInfo(proposed).isDir()) {
        const QString first = batchName(FBatchFiles, FilesListView->topLevelItem(0));
        QString leaf = QFileInfo(first).fileName();
        // For "a.zip>b.pdf" the leaf becomes "b.pdf" and the proposal "b-merged.pdf".
        if (const qsizetype gt = leaf.indexOf(QLatin1Char('>')); gt >= 0)
            leaf = leaf.mid(gt + 1);
        leaf = QFileInfo(leaf).completeBaseName();
        // The added "/x" stands for a file inside the folder, so that FolderOfFile returns the
        // folder itself and not its parent.
        const QString folder = proposed.isEmpty() ? FolderOfFile(first) : FolderOfFile(proposed + QStringLiteral("/x"));
        proposed = folder + leaf + QLatin1Char('-') + TranslateText(QStringLiteral("merged")) + QStringLiteral(".pdf");
    }
    const QString chosen = FPrompter.AskSaveFile(QStringLiteral("Save As"), proposed);
    if (chosen.isEmpty())
        return -1;
    // Repeats with the same name for as long as the answer is to retry; any result other than done
    // or retry gives up. Pending events are handled between attempts so the window keeps
    // responding.
    for (;;) {
        const int result = ReplaceOutputFile(temp, chosen, 0, FNoWindow ? &FRunLog : nullptr, 1, 0);
        if (result == rrDone) {
            target = chosen;
            return 1;
        }
        if (result != rrRetry) {
            outputNotPlaced(chosen);
            return -1;
        }
        QApplication::processEvents();
    }
}

// Ends the run for both merges. A positive merged means pages were merged, 0 that nothing was, and
// -1 that the result was not saved.
void TMixToolsForm::finishMerge(int merged, bool cancelled, bool placed, const QString& target,
                                const QStringList& mergedFiles, int rows)
{
    if (placed)
        ReportRunOutput(target, false);
    // Sources go only when every file asked for was listed, every row was
    // used, the run went to its end and the merged file is in place.
    if (merged > 0 && !cancelled && placed && DeleteSrcFilesAfterMerge->isChecked() && mergedFiles.size() == rows
        && FUnlisted == 0) {
        QStringList done;
        // The same file can stand in several rows, for instance after CloneBtnClick, and is to be
        // removed and reported once.
        for (const QString& f : mergedFiles) {
            if (done.contains(f))
                continue;
            done << f;
            if (QFile::remove(f))
                TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("deleted")},
                                       {QStringLiteral("path"), f}});
        }
    }
    if (merged > 0) {
        FRun->End(true);
    } else {
        FRun->End(false);
        // Not done for -1, which is how the window stays open after a save that did not happen.
        if (merged == 0)
            Button2Click();
    }
}

// Gives an empty name when there is no temporary folder or no unique name can be made; both merges
// test for that before they begin the output.
QString TMixToolsForm::newTempPDF()
{
    const QString tempFolder = GetTempFolder();
    try {
        return tempFolder.isEmpty() ? QString() : GetUniqueTempFileName(tempFolder, QStringLiteral(".pdf"));
    } catch (const ETempFileNameError&) {
        return {};
    }
}

// Appends each row's pages to temp and returns how many rows went in, with their files in
// mergedFiles. A return of 0 means there is no output to use, even if some rows had been appended
// before.
int TMixToolsForm::mergeRows(const QString& temp, QStringList& mergedFiles)
{
    const int rows = FilesListView->topLevelItemCount();
    // The loop makes each row current as it goes, so the person's current row is remembered here
    // and restored at the end.
    QTreeWidgetItem* selected = FilesListView->currentItem();
    auto sma = newAssembler();
    // Each file's bookmark title comes from the expression, evaluated for
    // the row's file and row number; without it the assembler names the
    // bookmark after the file.
    std::unique_ptr<TActiveScriptsListsEx> scripts;
    std::unique_ptr<TReplaceWithMetadata> titles;
    TRenameExpElements titleElements;
    const QString titleExpression = BookmarkNameExpression(FNewDocOptions);
    if (FNewDocOptions.BookmarkAll && !titleExpression.isEmpty()) {
        scripts = LoadFunctionScriptsLists(QString());
        // Holds plain pointers to FBatchFiles and to the scripts, so the scripts have to outlive
        // it; they are declared first, and titles is reset before they go.
        titles = std::make_unique<TReplaceWithMetadata>(&FBatchFiles, scripts.get());
        bool needsMetadata = false;
        ParseRenameExpression(titleExpression, scripts.get(), titleElements, needsMetadata, MetadataFields(), nullptr);
    }
    int merged = 0;
    // An empty temp name is caught before BeginOutput is called, and merged then stays 0.
    if (temp.isEmpty() || !sma->BeginOutput(temp, 16, &FNewDocOptions)) {
        reportFileFailure(temp, sma->LastError, 0, 1, true);
    } else {
        for (int r = 0; r < rows; ++r) {
            QTreeWidgetItem* row = FilesListView->topLevelItem(r);
            const QString file = batchName(FBatchFiles, row);
            FilesListView->setCurrentItem(row);
            FilesListView->scrollToItem(row);
            FRun->StartFile(r, file);
            TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), r + 1, rows);
            QString title;
            // The file is given by its index in FBatchFiles, which differs from the row number r
            // once rows are sorted or moved. A failed evaluation clears the title, so the bookmark
            // is named after the file.
            if (titles
                && !titles->EvaluateExpression(row->data(SourceFileColumn, Qt::UserRole).toInt(), titleElements,
                                               title, QString(), file, r))
                title.clear();
            const bool ok = sma->AppendFile(file, title, row->text(SourceCopiesColumn).toInt(), nullptr,
                                            WideToAnsiStr(row->text(SourceRuleColumn)),
                                            FolderOfFile(file).toUtf8());
            if (ok) {
                mergedFiles << file;
                ++merged;
            } else if (FButton1Tag != 1 && !reportFileFailure(file, sma->LastError, 0, rows == 1 ? 1 : 2, true)) {
                // Going on was refused, so the rows merged so far are given up too: 0 makes the
                // assembler drop the output below.
                merged = 0;
                break;
            }
            if (FRun->CancelRequested())
                break;
        }
    }
    // The answer has to be set before the assembler is destroyed, and that has to happen here
    // because the callers open, move or delete the temp file next.
    if (FButton1Tag == 1 || merged == 0)
        sma->Answer = smaCancel; // the output is dropped, not finished
    sma.reset();
    titles.reset();
    if (selected)
        FilesListView->setCurrentItem(selected);
    return merged;
}

// Passes the finished preview on. With a receiver set, the file is no longer this window's to
// remove; otherwise FTempFiles takes it, cleared first so that it lists just the latest preview.
void TMixToolsForm::handMergedPreview(const QString& temp)
{
    ReportRunOutput(temp, true);
    markQuickSettingsUsed();
    if (FOnMergedFileReady) {
        // The reader opens it as a document of its own and owns the file.
        FOnMergedFileReady(temp);
        return;
    }
    FTempFiles->Clear();
    FTempFiles->Add(temp);
    openWithShell(temp);
}

// Merges the rows one after another into a temporary file, which is then either handed out as a
// preview or put in its final place. Begin is matched by one End on both ways out, the second
// inside finishMerge.
void TMixToolsForm::RunMerge(bool preview)
{
    const int rows = FilesListView->topLevelItemCount();
    if (rows == 0)
        return;
    FNewDocOptions.RenameFields = 0;
    FRun->Begin(rows, preview);
    const QString temp = newTempPDF();
    QStringList mergedFiles;
    int merged = mergeRows(temp, mergedFiles);
    const bool cancelled = FButton1Tag == 1;
    if (preview) {
        if (merged > 0 && !cancelled)
            handMergedPreview(temp);
        else
            QFile::remove(temp);
        FRun->End(true);
        return;
    }
    QString target;
    bool placed = false;
    if (!cancelled && merged > 0) {
        // constLast needs a non-empty list, which merged > 0 ensures: mergeRows adds a name with
        // each row it counts.
        const int place = placeMergedFile(temp, mergedFiles.constLast(), false, target);
        placed = place == 1;
        if (place < 0)
            merged = -1; // not saved: the window stays with all its settings
    }
    // Clears up after a cancelled, failed or unsaved merge; once the file has been moved into
    // place there is nothing left under this name.
    QFile::remove(temp);
    finishMerge(merged, cancelled, placed, target, mergedFiles, rows);
}

// Takes one page from each row in turn, and rows that have run out are passed over. Rows A, B and
// C with 3, 1 and 2 pages give A1 B1 C1 A2 C2 A3.
void TMixToolsForm::RunInterleavedMerge(bool preview)
{
    const int rows = FilesListView->topLevelItemCount();
    if (rows == 0)
        return;
    // Each row's pages: its first rule's pages, copies times.
    std::vector<std::vector<std::int32_t>> pages(static_cast<size_t>(rows));
    QStringList empty;
    std::int64_t total = 0;
    for (int r = 0; r < rows; ++r) {
        const QTreeWidgetItem* row = FilesListView->topLevelItem(r);
        const QString file = batchName(FBatchFiles, row);
        TSplitRuleParser parser;
        // A rule that does not parse leaves the row without pages, and it is then named in the
        // warning below.
        if (parser.Parse(WideToAnsiStr(row->text(SourceRuleColumn)))) {
            const std::int32_t count = row->text(SourcePagesColumn).toInt();
            parser.ResolveRules(count);
            std::vector<std::int32_t> once;
            if (parser.RuleCount() > 0)
                parser.GetRulePages(0, count, false, once, file);
            // Rule 1-2 with 2 copies gives 1, 2, 1, 2: the whole sequence is repeated, not each
            // page.
            for (int c = 0; c < row->text(SourceCopiesColumn).toInt(); ++c)
                pages[size_t(r)].insert(pages[size_t(r)].end(), once.begin(), once.end());
        }
        if (pages[size_t(r)].empty())
            empty << QStringLiteral("%1: %2").arg(r + 1).arg(QFileInfo(file).fileName());
        total += std::int64_t(pages[size_t(r)].size());
    }
    // Rows that give nothing are said before the run, not found missing after it.
    if (!empty.isEmpty())
        FPrompter.Tell(TPromptKind::Warning, QStringLiteral("Warning"),
                       TranslateText(QStringLiteral("These rows give no pages:")) + QLatin1Char('\n')
                           + empty.join(QLatin1Char('\n')));
    // Left before Begin, so no run is started that would have to be ended.
    if (total == 0)
        return;
    // Progress counts pages here, not rows as in RunMerge.
    FRun->Begin(int(total), preview);
    FRun->SetPageProgress(0, rows - 1);
    QTreeWidgetItem* selected = FilesListView->currentItem();
    const QString temp = newTempPDF();
    auto sma = newAssembler();
    QStringList mergedFiles;
    bool failedPage = false;
    // An output that cannot be begun is treated as cancelled, which skips the loop and ends the
    // run as not placed.
    bool cancelled = temp.isEmpty() || !sma->BeginOutput(temp, 16, nullptr);
    // For each row, the place in its page list of the page to take next.
    std::vector<size_t> next(size_t(rows), size_t(0));
    std::int64_t done = 0;
    for (int pass = 0; !cancelled && done < total; ++pass) {
        for (int r = 0; r < rows && !cancelled; ++r) {
            if (next[size_t(r)] >= pages[size_t(r)].size())
                continue;
            QTreeWidgetItem* row = FilesListView->topLevelItem(r);
            const QString file = batchName(FBatchFiles, row);
            FilesListView->setCurrentItem(row);
            FilesListView->scrollToItem(row);
            FRun->StartFile(int(done), file);
            FRun->SetPageProgress(r, rows - 1);
            // Counted before the page is tried, so a failed page also brings done closer to total
            // and the outer loop comes to an end.
            ++done;
            TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), int(done), int(total));
            // The row's place moves on whether or not the page was appended, so a failed page is
            // skipped and not tried again.
            if (!sma->AppendPage(file, FolderOfFile(file).toUtf8(), nullptr, pages[size_t(r)][next[size_t(r)]++])) {
                // Only the first failed page is reported, and none after a cancel.
                if (FButton1Tag != 1 && !failedPage)
                    reportFileFailure(file, sma->LastError, rows, rows, true);
                failedPage = true; // no source is deleted after a page went missing
            } else if (pass == 0 && !failedPage) {
                // Gathered in the first pass alone, so each row is named once and finishMerge can
                // compare the count with the rows. A row without pages is missing here, which
                // keeps all sources from being deleted.
                mergedFiles << file;
            }
            if (FRun->CancelRequested())
                cancelled = true;
        }
    }
    if (failedPage)
        mergedFiles.clear();
    // Set before the reset below, since the assembler has to know the answer when it is destroyed.
    if (cancelled)
        sma->Answer = smaCancel;
    sma.reset();
    if (selected)
        FilesListView->setCurrentItem(selected);
    if (preview) {
        if (!cancelled)
            showPreview(temp);
        else
            QFile::remove(temp);
        FRun->End(true);
        return;
    }
    QString target;
    // The interleaved merge always asks where; not saved counts as cancelled.
    const bool placed = !cancelled && placeMergedFile(temp, QString(), true, target) == 1;
    QFile::remove(temp);
    if (!placed) {
        FRun->End(false);
        return;
    }
    // Any positive number would do for merged: finishMerge looks at its sign alone.
    finishMerge(1, false, placed, target, mergedFiles, rows);
}

} // namespace tessivo::mixtools
