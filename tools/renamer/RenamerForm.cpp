/*
 * Lets a person or a job build a rename expression, previews the name it gives each file and
 * renames the batch, or hands the expression back to a caller when run as a composer. Each change
 * of the text, the files or the scripts goes through reparse(), which refills the element list,
 * recolours the editor and restarts the preview. The option pages edit one pending tag in place
 * until it is added or cancelled. RunBatch evaluates the expression file by file, writes each
 * planned rename to a journal before making it, and offers to undo; a journal left unfinished is
 * offered for undo at the next start.
 */
#include "tools/renamer/RenamerForm.h"

#include "scripting/manager/FunctionScriptsManager.h"
#include "scripting/manager/ScriptManagerForm.h"

#include "core/base/Messages.h"
#include "core/exec/ExternalPrograms.h"
#include "core/files/FileUtils.h"
#include "core/shell/FileAssociationIcons.h"
#include "core/time/DateTimeUtils.h"
#include "core/ui/AutoScrollTimer.h"
#include "core/ui/PDFOperationsOptionsFrm.h"
#include "core/ui/Prompter.h"
#include "core/ui/QuickSettings.h"
#include "core/ui/UserGuide.h"
#include "core/ui/WindowDriver.h"
#include "core/ui/WindowRoutines.h"
#include "pdf/content/docinfo/PDFInfoObj.h"
#include "pdf/content/metadata/CustomFieldsSettings.h"
#include "pdf/content/metadata/GetSetInfoTypes.h"
#include "pdf/content/metadata/PDFMetadataField.h"
#include "pdf/engine/commit/PdfCommit.h"
#include "scripting/lists/FunctionScripts.h"
#include "scripting/model/ScriptFiles.h"
#include "scripting/processors/ScriptProcessor.h"
#include "scripting/processors/ScriptParams.h"
#include "scripting/ui/ScriptParamsControls.h"
#include "tools/rename/ReplaceWithMetadata.h"
#include "tools/renamer/RenamerJournal.h"
#include "tools/renamer/RenamerPreview.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo {

using pdf::engine::FileErrorButtons;
using pdf::engine::TFileErrorButton;

// Returns the menu that took the entries: the new submenu, or menu itself when asSubmenu is false,
// in which case insertAt is not used and the entries go to the end. With null lists the result
// still holds the management entry and the separator. The connections use menu as their context,
// so they end with it; the callbacks are copied into them and may be empty.
QMenu* AddScriptsToPopupMenu(QMenu* menu, int insertAt, const TActiveScriptsListsEx* lists,
                             const QString& managementCaption, bool asSubmenu,
                             const std::function<void(int scriptIndex)>& onScript,
                             const std::function<void()>& onManage)
{
    QMenu* target = menu;
    if (asSubmenu) {
        target = new QMenu(TranslateText(QStringLiteral("Scripts")), menu);
        target->setObjectName(QStringLiteral("ScriptsSubmenu"));
        // The list is read before anything is inserted, so insertAt refers to the menu as the
        // caller knows it. An index outside it leaves before null, which makes insertAction
        // append. With three actions, 0 puts the submenu and then its separator on top, since both
        // go in before the same action, while 3 or -1 puts them at the end.
        const QList<QAction*> existing = menu->actions();
        QAction* before = insertAt >= 0 && insertAt < existing.size() ? existing[insertAt] : nullptr;
        QAction* sub = target->menuAction();
        sub->setObjectName(QStringLiteral("ScriptsMenuItem"));
        menu->insertAction(before, sub);
        QAction* separator = new QAction(menu);
        separator->setSeparator(true);
        menu->insertAction(before, separator);
    }
    QAction* manage = target->addAction(TranslateText(managementCaption));
    manage->setObjectName(QStringLiteral("ManageScriptsItem"));
    QObject::connect(manage, &QAction::triggered, menu, [onManage] {
        if (onManage)
            onManage();
    });
    target->addSeparator();
    const int count = lists ? lists->GetCount() : 0;
    // The callback gets the position in lists, not the position in the menu. A null script is
    // passed over but keeps its number: with scripts 0 and 2 present and 1 null, the entries are
    // ScriptItem0 and ScriptItem2, and GetScript(2) still finds the right one.
    for (int i = 0; i < count; ++i) {
        const TActiveScript* script = lists->GetScript(i);
        if (!script)
            continue;
        // The translation reaches the caption alone. The tooltip keeps the script's own name, and
        // scriptItem looks the name up by index, so a translated caption does not end up in a tag.
        QAction* item = target->addAction(script->ShowInToolbar ? TranslateText(script->name) : script->name);
        item->setObjectName(QStringLiteral("ScriptItem%1").arg(i));
        item->setToolTip(script->name);
        QObject::connect(item, &QAction::triggered, menu, [onScript, i] {
            if (onScript)
                onScript(i);
        });
    }
    return target;
}

namespace renamer {

namespace {

// The guide's page of the renamer, which also explains the composer.
constexpr int kHelpContext = 1009;
// Read by the index of the counter page's list, so the order must follow its entries: decimal A,
// Roman R, hexadecimal H, binary B. CounterTag clamps to four letters; a fifth entry needs both
// changed.
const char* const kRepresentationLetters = "ARHB";
// Goes by the index of the RenameSetCase list in the same way: upper, lower, sentence, each word.
// Reordering either one alone would write the wrong letter into tags.
const char* const kCaseLetters = "ULSC";

// Any column but 0 counts as the new name. RunBatch uses the same captions to label the two names
// in its error text, so prompt and list header agree.
QString columnCaption(int mode, int column)
{
    if (column == 0)
        return TranslateText(QStringLiteral("Current name"));
    return TranslateText(mode == rmComposerWithResult ? QStringLiteral("Result") : QStringLiteral("New name"));
}

// The expression editor: one line, Enter left to the window, line breaks
// that a paste brings become blanks.
class TFormulaEdit : public QPlainTextEdit {
public:
    explicit TFormulaEdit(QWidget* parent) : QPlainTextEdit(parent)
    {
        setLineWrapMode(QPlainTextEdit::NoWrap);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setTabChangesFocus(true);
        setContextMenuPolicy(Qt::DefaultContextMenu);
        const QFontMetrics fm(font());
        // One text line, the frame above and below, and 10 pixels of room: a font height of 16
        // with a frame of 1 gives 16 + 2 + 10 = 28. The height is worked out once, from the font
        // the edit has when it is made.
        setFixedHeight(fm.height() + 2 * frameWidth() + 10);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Ignoring the event sends it on to the parent widgets, where TRenamerForm::keyPressEvent
        // turns it into a click on Button1. Handling it here would put a line break into the
        // expression.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->ignore();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    void insertFromMimeData(const QMimeData* source) override
    {
        // The pair CR LF is replaced first, so that it becomes one blank: "a\r\nb" gives "a b".
        // With the single characters first it would give two.
        QString text = source->text();
        text.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace('\n', ' ').replace('\r', ' ');
        insertPlainText(text);
    }
};

// Marks a drag as one of this list's rows. The view checks for the format alone; the rows to move
// are taken from its selection, not from the data carried.
const char* const kRowsMime = "application/x-tessivo-renamer-rows";

QString SeparatorsOnlyText()
{
    return TranslateText(QStringLiteral("The new name holds nothing but separators and blanks"));
}

} // namespace

// ---- Tag texts and names ------------------------------------------------------------

QColor ElementColour(int kind)
{
    // A kind without a case of its own gets the blue of the default, so a new element kind shows
    // up in colour without a change here.
    switch (kind) {
    case ekLiteral: return QColor(0x00, 0x00, 0x00);
    case ekNamedValue: return QColor(0xC0, 0xC0, 0xC0);
    case ekField: return QColor(0x00, 0x80, 0x00);
    case ekScript: return QColor(0, 165, 255);
    case ekCounter:
    case ekDate: return QColor(0x80, 0x00, 0x80);
    default: return QColor(0x00, 0x00, 0xFF);
    }
}

// CounterTag(1, 1, 3, 0) gives "[Counter:1|1|3|A]". The clamp covers the -1 that a combo box
// reports when nothing is selected, which then counts as decimal.
QString CounterTag(int start, int step, int width, int representation)
{
    const int r = std::clamp(representation, 0, 3);
    return QStringLiteral("[Counter:%1|%2|%3|%4]").arg(start).arg(step).arg(width).arg(QLatin1Char(kRepresentationLetters[r]));
}

// The bar is written even when there is no time picture: the prefix "CD:" with "yyyy-MM-dd" and an
// empty time gives "[CD:yyyy-MM-dd|]".
QString DateTag(const QString& prefix, const QString& datePicture, const QString& timePicture)
{
    return QLatin1Char('[') + prefix + datePicture + QLatin1Char('|') + timePicture + QLatin1Char(']');
}

// Wraps the selected text as the tag's argument: index 0 with "[F]" selected gives
// "[SetCase:U]([F])". With nothing selected the parentheses stay, empty.
QString CaseTag(int caseIndex, const QString& selected)
{
    const int c = std::clamp(caseIndex, 0, 3);
    return QStringLiteral("[SetCase:") + QLatin1Char(kCaseLetters[c]) + QStringLiteral("](") + selected + QLatin1Char(')');
}

// The four numbers are written as given, 0 included: 3, 0, 0, 0 with insert "x" and "[F]" selected
// gives "[ReplaceP:3|0|0|0|x]([F])".
QString ReplacePositionsTag(int firstN, int lastN, int from, int to, const QString& insert, const QString& selected)
{
    // The two texts go in together through the last arg call. Qt fills them in one pass, so a "%6"
    // typed as the replacement stays text and is not taken for the place of the selected part.
    return QStringLiteral("[ReplaceP:%1|%2|%3|%4|%5](%6)")
        .arg(firstN)
        .arg(lastN)
        .arg(from)
        .arg(to)
        .arg(insert, selected);
}

// Joined piece by piece, so a percent sign in the search text has no special meaning. The flags
// are written only when set, "cs" before "wo": "a" to "b", case sensitive, over "[F]" gives
// "[ReplaceS:a|b|cs]([F])".
QString ReplaceSearchTag(const QString& search, const QString& replace, bool caseSensitive, bool wholeWords,
                         const QString& selected)
{
    QString tag = QStringLiteral("[ReplaceS:") + search + QLatin1Char('|') + replace;
    if (caseSensitive)
        tag += QStringLiteral("|cs");
    if (wholeWords)
        tag += QStringLiteral("|wo");
    return tag + QStringLiteral("](") + selected + QLatin1Char(')');
}

// The start counts from 1, as the option page's lowest value shows. Start 1 and length 10 over
// "[F]" give "[Substr:1|10]([F])". The selected text goes in last, so percent signs in it are left
// alone.
QString SubstringTag(int start, int length, const QString& selected)
{
    return QStringLiteral("[Substr:%1|%2](%3)").arg(start).arg(length).arg(selected);
}

// The index counts the parts from 0: separator "-", index 0 and "[F]" give "[Split:-|0]([F])".
QString SplitTag(const QString& separator, int index, const QString& selected)
{
    return QStringLiteral("[Split:%1|%2](%3)").arg(separator).arg(index).arg(selected);
}

QString RenameTargetName(const QString& oldName, const QString& result, int mode, const QString& expression)
{
    // In this mode the result is a plain text and not a path, so nothing is made valid, cut or
    // trimmed. The other modes trim once before the length is fitted too, so that blanks at the
    // ends do not take up room that the name could use.
    if (mode == rmComposerWithResult)
        return result;
    // Trimmed again after the cut, which may end the name on a blank.
    return TrimLeafBlanks(FitLeafName(TrimLeafBlanks(MakeValidTargetFileName(oldName, result, false, expression))));
}

QString ShownTargetName(const QString& oldName, const QString& newName, int mode, const QString& expression)
{
    if (mode == rmComposerWithResult)
        return newName;
    // The bare leaf is shown when the folder stays the same, ignoring case. For "/docs/a.pdf"
    // renamed to "/docs/b.pdf" that is "b.pdf"; but when the expression itself starts with the
    // folder, the full name is shown, as the user wrote it out.
    const QString folder = ExtractFilePathW(oldName);
    if (ExtractFilePathW(newName).compare(folder, Qt::CaseInsensitive) == 0
        && !expression.startsWith(folder, Qt::CaseInsensitive))
        return ExtractFileNameW(newName);
    return newName;
}

// ---- The list's rows ----------------------------------------------------------------

class TRenameFilesModel : public QAbstractTableModel {
public:
    // The model holds no rows of its own: it reads the form's batch list and preview by row number
    // at each call. Whoever reorders or replaces the list must therefore call reset(), or the view
    // goes on with stale rows. The form is its parent as well as its source.
    explicit TRenameFilesModel(TRenamerForm* form) : QAbstractTableModel(form), form_(form) {}

    int rowCount(const QModelIndex& parent) const override
    {
        // The table is flat though a tree view shows it, so a valid parent has no children.
        // Without this test each row would seem to hold the whole list again.
        return parent.isValid() ? 0 : int(form_->batchFiles_.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return columnCaption(form_->mode_, section);
        return {};
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const int row = index.row();
        if (!index.isValid() || row >= int(form_->batchFiles_.size()))
            return {};
        const QString& oldName = form_->batchFiles_[size_t(row)].FileName;
        if (role == Qt::DisplayRole) {
            if (index.column() == 0)
                return ExtractFileNameW(oldName);
            return form_->PreviewText(row);
        }
        if (role == Qt::ToolTipRole && index.column() == 0)
            return oldName;
        if (role == Qt::DecorationRole && index.column() == 0) {
            // The icon source is made when the first row asks for a picture and is kept by the
            // form, so model resets do not throw it away. This const method can set it because it
            // belongs to the form, not to the model.
            if (!form_->fileIcons_)
                form_->fileIcons_ = std::make_unique<TFileAssociationIcons>();
            TFileAssociationIcons& icons = *form_->fileIcons_;
            return icons.SystemImages().Icon(icons.GetIconIndex(ExtractFileExtW(oldName)));
        }
        // Colour, icon and tooltip are separate roles, so a row that clashes and also has a name
        // of separators alone shows both marks. Roles not dealt with here end in the empty value
        // below, which leaves the view its defaults.
        if (role == Qt::ForegroundRole && index.column() == 1 && form_->PreviewClash(row))
            return QColor(0xC0, 0x00, 0x00);
        // A name of nothing but separators and blanks is marked so that it
        // is seen before the run asks about it.
        if (index.column() == 1 && form_->PreviewSeparatorsOnly(row)) {
            if (role == Qt::DecorationRole)
                return form_->style()->standardIcon(QStyle::SP_MessageBoxWarning);
            if (role == Qt::ToolTipRole)
                return SeparatorsOnlyText();
        }
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // A row can be dragged but takes no drop; the drop flag goes to the invalid index, which
        // stands for the list as a whole. When the form does not allow dragging, neither flag is
        // added.
        Qt::ItemFlags f = QAbstractTableModel::flags(index);
        if (form_->canDrag())
            f |= index.isValid() ? Qt::ItemIsDragEnabled : Qt::ItemIsDropEnabled;
        return f;
    }
    QStringList mimeTypes() const override { return {QString::fromLatin1(kRowsMime)}; }
    QMimeData* mimeData(const QModelIndexList& indexes) const override
    {
        auto* data = new QMimeData;
        QStringList rows;
        // A selected row comes as one index for each column, so column 0 alone is counted. Rows 2
        // and 5 give "2,5".
        for (const QModelIndex& i : indexes)
            if (i.column() == 0)
                rows << QString::number(i.row());
        data->setData(QString::fromLatin1(kRowsMime), rows.join(QLatin1Char(',')).toLatin1());
        return data;
    }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    // For a changed order or number of rows. A reset makes the view drop its selection and current
    // row, so new preview texts alone go through rowChanged instead.
    void reset()
    {
        beginResetModel();
        endResetModel();
    }
    // The preview changes nothing in the first column, so column 1 alone is repainted.
    void rowChanged(int row) { emit dataChanged(index(row, 1), index(row, 1)); }

private:
    TRenamerForm* form_;
};

namespace {

// The file list: a drop of its own rows moves them by the form's rule.
class TRenameFilesView : public QTreeView {
public:
    TRenameFilesView(QWidget* parent, TRenamerForm* form) : QTreeView(parent), form_(form) {}

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (!event->mimeData()->hasFormat(QString::fromLatin1(kRowsMime)) || !form_->canDrag()) {
            event->ignore();
            return;
        }
        // One timer serves the drags that follow too: it is looked for under the viewport and
        // under the view, and made only when neither has one. Its parent deletes it.
        if (!viewport()->findChild<TAutoScrollTimer*>() && !findChild<TAutoScrollTimer*>())
            new TAutoScrollTimer(this);
        event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (event->mimeData()->hasFormat(QString::fromLatin1(kRowsMime)) && form_->canDrag())
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dropEvent(QDropEvent* event) override
    {
        if (!event->mimeData()->hasFormat(QString::fromLatin1(kRowsMime)) || !form_->canDrag()) {
            event->ignore();
            return;
        }
        // The selection is what is being dragged. It may come in the order of the clicks, which is
        // why DropRows sorts the rows itself.
        QList<int> rows;
        for (const QModelIndex& i : selectionModel()->selectedRows())
            rows << i.row();
        const QPoint at = event->position().toPoint();
        const QModelIndex target = indexAt(at);
        bool above = true;
        // No row lies under the mouse, so the side is worked out from the last row: a point below
        // its bottom edge gives above = false and the files go to the end, any other gives true
        // and the front. For a point on a row the flag has no effect, as DropRows then goes by the
        // row number.
        if (!target.isValid() && model()->rowCount() > 0) {
            const QRect last = visualRect(model()->index(model()->rowCount() - 1, 0));
            above = at.y() <= last.bottom();
        }
        form_->DropRows(rows, target.isValid() ? target.row() : -1, above);
        event->setDropAction(Qt::MoveAction);
        event->accept();
        // The view must not remove the rows itself.
        event->setDropAction(Qt::IgnoreAction);
    }

private:
    TRenamerForm* form_;
};

} // namespace

// ---- The window ---------------------------------------------------------------------

TRenamerForm::TRenamerForm(QWidget* owner, int mode)
    : TForm(owner, QStringLiteral("RenamerForm")), mode_(std::clamp(mode, 0, 2))
{
    prompter_ = std::make_unique<TPrompter>(this);
    // Each line of the run log is put behind a CR LF, so the log starts with a break. The readers
    // split it with SkipEmptyParts, which keeps that from giving an empty first line.
    prompter_->OnRunLog = [this](const QString& line) { errorLog_ += QStringLiteral("\r\n") + line; };
    // The processor and the preview are handed the raw pointer of these lists, so the lists must
    // be loaded before those two are made and must stay until they are gone.
    functionScripts_ = LoadFunctionScriptsLists(QString());
    // Custom fields come from the settings once per run of the program.
    if (MetadataFields().Count() <= 9)
        LoadMetadataFieldsFromSettings();
    // Has to come before the preview, whose callback uses model_, and before the title is read
    // from RenameLabel.
    buildControls();
    processor_ = std::make_unique<TReplaceWithMetadata>(&batchFiles_, functionScripts_.get());
    // A composer's result in rmComposerWithResult is a text, not a file name, so values keep their
    // slashes there. SetFiles makes a new processor and must repeat these two settings.
    processor_->FileNameValues = mode_ != rmComposerWithResult;
    processor_->NamedValues = &NamedValues;
    // The preview reports one row at a time; the row is repainted, and the busy state falls when
    // the last pending row has come in.
    preview_ = std::make_unique<TRenamePreview>(functionScripts_.get(), mode_ != rmComposerWithResult, mode_,
                                                [this](int row) {
                                                    model_->rowChanged(row);
                                                    updateBusy();
                                                });
    setWindowTitle(RenameLabel->text());
    LoadForm();
    if (QScreen* s = screen()) {
        // Six tenths of the free screen area, but no less than 675 by 485, the minimum that
        // showEvent sets. 1920 by 1080 gives 1152 by 648; 1024 by 768 would give 614 by 460 and so
        // ends at 675 by 485.
        const QRect r = s->availableGeometry();
        resize(std::max(675, r.width() * 6 / 10), std::max(485, r.height() * 6 / 10));
    }
}

TRenamerForm::~TRenamerForm()
{
    // A command-line job's expression is not the user's last-used one.
    if (quickSettings_ && !quickSettingsTagged_)
        quickSettings_->StoreLastUsed();
    // Taken down by hand, in this order, while the things they point to still exist: the quick
    // settings read the expression from the editor, and the preview and the processor refer to the
    // script lists and the batch files.
    quickSettings_.reset();
    preview_.reset();
    processor_.reset();
    // In the composer modes the list was copied from a caller who goes on using its own entries,
    // so nothing is freed there.
    if (mode_ == rmRenamer)
        FreeBatchFiles(batchFiles_);
}

// Makes and fills the widgets first and connects the main signals last. The handlers lead to
// reparse(), which uses preview_, and the constructor makes that one only after this method
// returns; a text set here after the connections would reach a null pointer.
void TRenamerForm::buildControls()
{
    auto* outer = new QVBoxLayout(this);
    RenamerMainPanel = new QWidget(this);
    RenamerMainPanel->setObjectName(QStringLiteral("RenamerMainPanel"));
    outer->addWidget(RenamerMainPanel, 1);
    auto* main = new QVBoxLayout(RenamerMainPanel);
    main->setContentsMargins(0, 0, 0, 0);

    Panel4 = new QWidget(RenamerMainPanel);
    Panel4->setObjectName(QStringLiteral("Panel4"));
    main->addWidget(Panel4);
    auto* p4 = new QVBoxLayout(Panel4);
    p4->setContentsMargins(4, 4, 4, 4);
    // Not shown: it holds the caption, which the constructor and showEvent read for the window
    // title.
    RenameLabel = new QLabel(QStringLiteral("Rename files"), Panel4);
    RenameLabel->setObjectName(QStringLiteral("RenameLabel"));
    RenameLabel->hide();
    Label10 = new QLabel(QStringLiteral("Rename expression:"), Panel4);
    Label10->setObjectName(QStringLiteral("Label10"));
    p4->addWidget(Label10);
    auto* formulaRow = new QHBoxLayout;
    p4->addLayout(formulaRow);
    RenameFormula = new TFormulaEdit(Panel4);
    RenameFormula->setObjectName(QStringLiteral("RenameFormula"));
    formulaRow->addWidget(RenameFormula, 1);
    RenameListItemsMenuBtn = new QToolButton(Panel4);
    RenameListItemsMenuBtn->setObjectName(QStringLiteral("RenameListItemsMenuBtn"));
    RenameListItemsMenuBtn->setText(QStringLiteral("+"));
    RenameListItemsMenuBtn->setToolTip(QStringLiteral("Insert a tag"));
    formulaRow->addWidget(RenameListItemsMenuBtn);
    RenameHintButton2 = new QToolButton(Panel4);
    RenameHintButton2->setObjectName(QStringLiteral("RenameHintButton2"));
    RenameHintButton2->setText(QStringLiteral("?"));
    RenameHintButton2->setToolTip(QStringLiteral(
        "Tags in brackets stand for values of each file:\n[F] file name, [FP] folder, [Title], [Author], ...\n"
        "[Counter:start|step|digits|A] a counter, [Date:yyyy-MM-dd|HH-mm] the date.\n"
        "Text outside brackets is kept as it is; a '/' makes a folder."));
    formulaRow->addWidget(RenameHintButton2);
    // Stays empty until the first showEvent calls buildTagMenu, when the named values and the mode
    // are settled.
    RenameItemsPopupMenu = new QMenu(this);
    RenameItemsPopupMenu->setObjectName(QStringLiteral("RenameItemsPopupMenu"));

    RenameOptionsPanel = new QWidget(RenamerMainPanel);
    RenameOptionsPanel->setObjectName(QStringLiteral("RenameOptionsPanel"));
    main->addWidget(RenameOptionsPanel);
    auto* op = new QVBoxLayout(RenameOptionsPanel);
    op->setContentsMargins(4, 0, 4, 0);
    RenameOptionsNotebook = new QStackedWidget(RenameOptionsPanel);
    RenameOptionsNotebook->setObjectName(QStringLiteral("RenameOptionsNotebook"));
    op->addWidget(RenameOptionsNotebook);
    auto* optionButtons = new QHBoxLayout;
    op->addLayout(optionButtons);
    optionButtons->addStretch(1);
    RenameAddItemWithOptionsBtn = new QPushButton(QStringLiteral("Add"), RenameOptionsPanel);
    RenameAddItemWithOptionsBtn->setObjectName(QStringLiteral("RenameAddItemWithOptionsBtn"));
    RenameCanceltemOptionsBtn = new QPushButton(QStringLiteral("Cancel"), RenameOptionsPanel);
    RenameCanceltemOptionsBtn->setObjectName(QStringLiteral("RenameCanceltemOptionsBtn"));
    optionButtons->addWidget(RenameAddItemWithOptionsBtn);
    optionButtons->addWidget(RenameCanceltemOptionsBtn);
    RenameOptionsPanel->hide();
    // Fills RenameOptionsNotebook, whose page numbers buildTagMenu, OpenOptionPage and
    // currentOptionTag rely on.
    buildOptionPages();

    model_ = new TRenameFilesModel(this);
    auto* view = new TRenameFilesView(RenamerMainPanel, this);
    RenameFilesListView = view;
    RenameFilesListView->setObjectName(QStringLiteral("RenameFilesListView"));
    RenameFilesListView->setModel(model_);
    RenameFilesListView->setRootIsDecorated(false);
    RenameFilesListView->setUniformRowHeights(true);
    RenameFilesListView->setItemsExpandable(false);
    RenameFilesListView->setAllColumnsShowFocus(true);
    RenameFilesListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    RenameFilesListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    RenameFilesListView->setTextElideMode(Qt::ElideMiddle);
    RenameFilesListView->setProperty("columnNames", QStringList{QStringLiteral("old"), QStringLiteral("new")});
    RenameFilesListView->header()->setSectionsClickable(true);
    RenameFilesListView->header()->setSortIndicatorShown(false);
    RenameFilesListView->setDragEnabled(true);
    RenameFilesListView->setAcceptDrops(true);
    RenameFilesListView->viewport()->setAcceptDrops(true);
    RenameFilesListView->setDragDropMode(QAbstractItemView::DragDrop);
    RenameFilesListView->setDropIndicatorShown(true);
    main->addWidget(RenameFilesListView, 1);

    auto* bottom = new QHBoxLayout;
    outer->addLayout(bottom);
    QuickSettingsBtn = new QToolButton(this);
    QuickSettingsBtn->setObjectName(QStringLiteral("QuickSettingsBtn"));
    QuickSettingsBtn->setText(QStringLiteral("Quick settings"));
    QuickSettingsBtn->setPopupMode(QToolButton::InstantPopup);
    QuickSettingsBtn->hide();
    bottom->addWidget(QuickSettingsBtn);
    UndoLastRunBtn = new QPushButton(QStringLiteral("Undo last run..."), this);
    UndoLastRunBtn->setObjectName(QStringLiteral("UndoLastRunBtn"));
    UndoLastRunBtn->setToolTip(QStringLiteral("Gives the files of the last run their old names back"));
    bottom->addWidget(UndoLastRunBtn);
    auto* progressBox = new QVBoxLayout;
    bottom->addLayout(progressBox, 1);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();
    progressBox->addWidget(ProgressBar1);
    Label3 = new QLabel(this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->hide();
    progressBox->addWidget(Label3);
    Button1 = new QPushButton(QStringLiteral("Rename"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // A default button would let the dialog take Enter by its own rules. With default and
    // autoDefault off on both buttons, the key is handled in keyPressEvent alone.
    Button1->setDefault(false);
    Button1->setAutoDefault(false);
    Button2 = new QPushButton(QStringLiteral("Close"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setAutoDefault(false);
    bottom->addWidget(Button1);
    bottom->addWidget(Button2);

    // Each edit of the expression starts the 100 ms anew, so a run of keystrokes ends in a single
    // repaint of the list.
    RefreshListTimer = new QTimer(this);
    RefreshListTimer->setObjectName(QStringLiteral("RefreshListTimer"));
    RefreshListTimer->setSingleShot(true);
    RefreshListTimer->setInterval(100);
    connect(RefreshListTimer, &QTimer::timeout, this, [this] { RenameFilesListView->viewport()->update(); });

    connect(RenameFormula, &QPlainTextEdit::textChanged, this, [this] { formulaChanged(); });
    // A text edit gets its mouse events through its viewport; a filter on the edit itself would
    // not see the clicks that eventFilter needs.
    RenameFormula->viewport()->installEventFilter(this);
    connect(RenameListItemsMenuBtn, &QToolButton::clicked, this, [this] {
        RenameItemsPopupMenu->popup(RenameListItemsMenuBtn->mapToGlobal(QPoint(0, RenameListItemsMenuBtn->height())));
    });
    connect(RenameAddItemWithOptionsBtn, &QPushButton::clicked, this, [this] { AddOptionTag(); });
    connect(RenameCanceltemOptionsBtn, &QPushButton::clicked, this, [this] { CancelOptionTag(); });
    connect(Button1, &QPushButton::clicked, this, [this] { button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { button2Click(); });
    connect(UndoLastRunBtn, &QPushButton::clicked, this, [this] { UndoLastRun(true); });
    // Only the column with the current names sorts. The new names depend on the order when the
    // expression counts, so there is no sort by them.
    connect(RenameFilesListView->header(), &QHeaderView::sectionClicked, this, [this](int section) {
        if (section == 0 && CanReorder())
            SortByName();
    });
    // The row is checked against the list before it is used. When ReportOpen returns true the
    // window driver has dealt with the file and the shell is not asked to open it.
    connect(RenameFilesListView, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        if (!index.isValid() || size_t(index.row()) >= batchFiles_.size())
            return;
        const QString name = batchFiles_[size_t(index.row())].FileName;
        if (!TWindowDriver::ReportOpen(name))
            ShellOpenFileW(name, QString());
    });
}

namespace {

// The range is set before the value, since a spin box cuts a value to the range it has at that
// moment, which is 0 to 99 at first.
QSpinBox* spin(QWidget* parent, const char* name, int min, int max, int value)
{
    auto* s = new QSpinBox(parent);
    s->setObjectName(QString::fromLatin1(name));
    s->setRange(min, max);
    s->setValue(value);
    return s;
}

// The page's number is the place of the call in buildOptionPages. The caption has a second use:
// buildTagMenu makes the menu entry from the box's title.
QGroupBox* page(QStackedWidget* book, const QString& caption, const char* name)
{
    auto* box = new QGroupBox(caption, book);
    box->setObjectName(QString::fromLatin1(name));
    book->addWidget(box);
    return box;
}

// The buddy link lets an access key in the caption lead to the control. The label takes the
// control's parent, so the control must already sit on its page.
void labelled(QGridLayout* grid, int row, const QString& caption, QWidget* control)
{
    auto* label = new QLabel(caption, control->parentWidget());
    label->setBuddy(control);
    grid->addWidget(label, row, 0);
    grid->addWidget(control, row, 1);
}

} // namespace

// The order of these blocks is fixed: 0 counter, 1 date, 2 case, 3 replace, 4 substring, 5 split,
// 6 script parameters. The same numbers appear as cases in currentOptionTag and as tests in
// optionChanged, so a page put in between shifts them all.
void TRenamerForm::buildOptionPages()
{
    QStackedWidget* book = RenameOptionsNotebook;
    {
        QGroupBox* box = page(book, QStringLiteral("Counter"), "CounterGroupBox");
        auto* g = new QGridLayout(box);
        RenameCounterStart = spin(box, "RenameCounterStart", -999999999, 999999999, 1);
        RenameCounterStep = spin(box, "RenameCounterStep", -999999, 999999, 1);
        RenameCounterPad = spin(box, "RenameCounterPad", 0, 20, 1);
        RenameCounterRepresentation = new QComboBox(box);
        RenameCounterRepresentation->setObjectName(QStringLiteral("RenameCounterRepresentation"));
        RenameCounterRepresentation->addItems({QStringLiteral("Decimal (1, 2, 3)"), QStringLiteral("Roman (I, II, III)"),
                                               QStringLiteral("Hexadecimal (A, B, C)"), QStringLiteral("Binary (1, 10, 11)")});
        labelled(g, 0, QStringLiteral("Start at:"), RenameCounterStart);
        labelled(g, 1, QStringLiteral("Step:"), RenameCounterStep);
        labelled(g, 2, QStringLiteral("Digits:"), RenameCounterPad);
        labelled(g, 3, QStringLiteral("Numbers:"), RenameCounterRepresentation);
    }
    {
        QGroupBox* box = page(book, QStringLiteral("Date and time"), "DateGroupBox");
        auto* g = new QGridLayout(box);
        RenameDateFormat = new QComboBox(box);
        RenameDateFormat->setObjectName(QStringLiteral("RenameDateFormat"));
        RenameDateFormat->setEditable(true);
        RenameTimeFormat = new QComboBox(box);
        RenameTimeFormat->setObjectName(QStringLiteral("RenameTimeFormat"));
        RenameTimeFormat->setEditable(true);
        DateSampleStrLabel = new QLabel(box);
        DateSampleStrLabel->setObjectName(QStringLiteral("DateSampleStrLabel"));
        DatesFormatInfoTip = new QToolButton(box);
        DatesFormatInfoTip->setObjectName(QStringLiteral("DatesFormatInfoTip"));
        DatesFormatInfoTip->setText(QStringLiteral("?"));
        DatesFormatInfoTip->setToolTip(QStringLiteral(
            "Date: d dd ddd dddd day, M MM MMM MMMM month, yy yyyy year.\nTime: h hh H HH hour, m mm minute, s ss "
            "second, t tt AM/PM.\nText in single quotes is kept."));
        labelled(g, 0, QStringLiteral("Date:"), RenameDateFormat);
        labelled(g, 1, QStringLiteral("Time:"), RenameTimeFormat);
        g->addWidget(DateSampleStrLabel, 2, 1);
        g->addWidget(DatesFormatInfoTip, 0, 2);
    }
    {
        QGroupBox* box = page(book, QStringLiteral("Change case"), "CaseGroupBox");
        auto* g = new QGridLayout(box);
        RenameSetCase = new QComboBox(box);
        RenameSetCase->setObjectName(QStringLiteral("RenameSetCase"));
        RenameSetCase->addItems({QStringLiteral("UPPER CASE"), QStringLiteral("lower case"),
                                 QStringLiteral("Sentence case"), QStringLiteral("Capitalize Each Word")});
        labelled(g, 0, QStringLiteral("Case:"), RenameSetCase);
    }
    {
        QGroupBox* box = page(book, QStringLiteral("Replace"), "ReplaceGroupBox");
        auto* v = new QVBoxLayout(box);
        RenameReplacePageControl = new QTabWidget(box);
        RenameReplacePageControl->setObjectName(QStringLiteral("RenameReplacePageControl"));
        v->addWidget(RenameReplacePageControl);
        auto* searchTab = new QWidget;
        searchTab->setObjectName(QStringLiteral("ReplaceSearchTab"));
        auto* sg = new QGridLayout(searchTab);
        RenameSearchFor = new QLineEdit(searchTab);
        RenameSearchFor->setObjectName(QStringLiteral("RenameSearchFor"));
        RenameReplaceBy = new QLineEdit(searchTab);
        RenameReplaceBy->setObjectName(QStringLiteral("RenameReplaceBy"));
        RenameCaseSensitive = new QCheckBox(QStringLiteral("Case sensitive"), searchTab);
        RenameCaseSensitive->setObjectName(QStringLiteral("RenameCaseSensitive"));
        RenameWholeWordsOnly = new QCheckBox(QStringLiteral("Whole words only"), searchTab);
        RenameWholeWordsOnly->setObjectName(QStringLiteral("RenameWholeWordsOnly"));
        labelled(sg, 0, QStringLiteral("Search for:"), RenameSearchFor);
        sg->addWidget(new QLabel(QStringLiteral("Replace by:"), searchTab), 1, 0);
        sg->addWidget(RenameReplaceBy, 1, 1);
        sg->addWidget(RenameCaseSensitive, 2, 1);
        sg->addWidget(RenameWholeWordsOnly, 3, 1);
        RenameReplacePageControl->addTab(searchTab, QStringLiteral("Search and replace"));
        auto* posTab = new QWidget;
        posTab->setObjectName(QStringLiteral("ReplacePositionsTab"));
        auto* pg = new QGridLayout(posTab);
        RenameReplaceFirstn = spin(posTab, "RenameReplaceFirstn", 0, 9999, 0);
        RenameReplaceLastn = spin(posTab, "RenameReplaceLastn", 0, 9999, 0);
        RenameReplaceFrom = spin(posTab, "RenameReplaceFrom", 0, 9999, 0);
        RenameReplaceTo = spin(posTab, "RenameReplaceTo", 0, 9999, 0);
        labelled(pg, 0, QStringLiteral("First characters:"), RenameReplaceFirstn);
        labelled(pg, 1, QStringLiteral("Last characters:"), RenameReplaceLastn);
        labelled(pg, 2, QStringLiteral("From:"), RenameReplaceFrom);
        labelled(pg, 3, QStringLiteral("To:"), RenameReplaceTo);
        pg->addWidget(new QLabel(QStringLiteral("Replace by:"), posTab), 4, 0);
        RenameReplacePageControl->addTab(posTab, QStringLiteral("Positions"));
        // Connected after both tabs are added, as adding the first one already signals a change of
        // tab. A change of tab is also a change of the tag, from "ReplaceS" to "ReplaceP" or back,
        // hence the call of optionChanged.
        connect(RenameReplacePageControl, &QTabWidget::currentChanged, this, [this, sg, pg](int tab) {
            // One replacement edit serves both tabs.
            if (tab == 1)
                pg->addWidget(RenameReplaceBy, 4, 1);
            else
                sg->addWidget(RenameReplaceBy, 1, 1);
            // Moving the edit into the other tab's layout gives it a new parent, and Qt hides a
            // widget whose parent changes. Without this call it could stay out of sight on the tab
            // just opened.
            RenameReplaceBy->show();
            optionChanged();
        });
    }
    {
        QGroupBox* box = page(book, QStringLiteral("Substring"), "SubstringGroupBox");
        auto* g = new QGridLayout(box);
        RenameSubStrStart = spin(box, "RenameSubStrStart", 1, 99999, 1);
        RenameSubStrLen = spin(box, "RenameSubStrLen", 0, 99999, 10);
        labelled(g, 0, QStringLiteral("First character:"), RenameSubStrStart);
        labelled(g, 1, QStringLiteral("Characters:"), RenameSubStrLen);
    }
    {
        QGroupBox* box = page(book, QStringLiteral("Split"), "SplitGroupBox");
        auto* g = new QGridLayout(box);
        RenameSplitSeparator = new QComboBox(box);
        RenameSplitSeparator->setObjectName(QStringLiteral("RenameSplitSeparator"));
        RenameSplitSeparator->setEditable(true);
        RenameSplitSeparator->addItems({QStringLiteral(" "), QStringLiteral("-"), QStringLiteral("_"),
                                        QStringLiteral(","), QStringLiteral(";"), QStringLiteral(".")});
        RenameSplitUseIndex = spin(box, "RenameSplitUseIndex", 0, 9999, 0);
        labelled(g, 0, QStringLiteral("Separator:"), RenameSplitSeparator);
        labelled(g, 1, QStringLiteral("Part (from 0):"), RenameSplitUseIndex);
    }
    {
        // The one page without fixed controls: scriptItem fills the scroll area for the script
        // chosen and puts that script's name in the title.
        ScritpOptGroupBox = page(book, QStringLiteral("Script parameters"), "ScritpOptGroupBox");
        auto* v = new QVBoxLayout(ScritpOptGroupBox);
        ScritpOptScrollBox = new QScrollArea(ScritpOptGroupBox);
        ScritpOptScrollBox->setObjectName(QStringLiteral("ScritpOptScrollBox"));
        ScritpOptScrollBox->setWidgetResizable(true);
        v->addWidget(ScritpOptScrollBox);
    }
    // Runs before the connections below, so that filling the lists does not call optionChanged for
    // each entry.
    fillDatePictures();
    for (QSpinBox* s : {RenameCounterStart, RenameCounterStep, RenameCounterPad, RenameReplaceFirstn,
                        RenameReplaceLastn, RenameReplaceFrom, RenameReplaceTo, RenameSubStrStart, RenameSubStrLen,
                        RenameSplitUseIndex})
        connect(s, &QSpinBox::valueChanged, this, [this] { optionChanged(); });
    for (QComboBox* c : {RenameCounterRepresentation, RenameSetCase})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { optionChanged(); });
    for (QComboBox* c : {RenameDateFormat, RenameTimeFormat, RenameSplitSeparator})
        connect(c, &QComboBox::currentTextChanged, this, [this] { optionChanged(); });
    for (QLineEdit* e : {RenameSearchFor, RenameReplaceBy})
        connect(e, &QLineEdit::textChanged, this, [this] { optionChanged(); });
    for (QCheckBox* c : {RenameCaseSensitive, RenameWholeWordsOnly})
        connect(c, &QCheckBox::toggled, this, [this] { optionChanged(); });
}

void TRenamerForm::fillDatePictures()
{
    const QLocale locale = QLocale::system();
    QStringList dates;
    // Short pictures come first, then long ones, then the four fixed ones; the contains test keeps
    // the first of equal pictures, so the list has no doubles even where the locale already offers
    // "yyyy-MM-dd".
    for (const QString& p : GetLocaleDateFormats(locale, DATE_SHORTDATE) + GetLocaleDateFormats(locale, DATE_LONGDATE)
                                + QStringList{QStringLiteral("yyyy-MM-dd"), QStringLiteral("yyyyMMdd"),
                                              QStringLiteral("yyyy-MM"), QStringLiteral("dd-MM-yyyy")})
        // A '/' of a locale's picture would make folders.
        if (!p.isEmpty() && !p.contains(QLatin1Char('/')) && !dates.contains(p))
            dates << p;
    // The first entry is empty and means no time. A locale's "HH:mm" is left out for its colon,
    // while the two fixed pictures with hyphens pass, so there is a time to choose whatever the
    // locale offers.
    QStringList times{QString()};
    for (const QString& p : GetLocaleTimeFormats(locale) + QStringList{QStringLiteral("HH-mm-ss"), QStringLiteral("HH-mm")})
        if (!p.contains(QLatin1Char(':')) && !p.contains(QLatin1Char('/')) && !times.contains(p))
            times << p;
    RenameDateFormat->addItems(dates);
    RenameTimeFormat->addItems(times);
    // The lookup succeeds on any system, because the picture is one of the fixed ones added above.
    RenameDateFormat->setCurrentIndex(dates.indexOf(QStringLiteral("yyyy-MM-dd")));
    RenameTimeFormat->setCurrentIndex(0);
}

// Shows the pictures applied to the present moment, also when the page was opened for a document's
// creation or modification date. With no time picture the joining blank is left out too.
void TRenamerForm::updateDateSample()
{
    const TDateTime now = CurrentBatchTime();
    QString sample = FormatLocaleDate(RenameDateFormat->currentText(), now);
    if (!RenameTimeFormat->currentText().isEmpty())
        sample += QLatin1Char(' ') + FormatLocaleTime(RenameTimeFormat->currentText(), now);
    DateSampleStrLabel->setText(sample);
}

void TRenamerForm::buildTagMenu()
{
    QMenu* menu = RenameItemsPopupMenu;
    menu->clear();
    // clear() removes the entries, but a submenu is a widget of its own below the menu and would
    // pile up with each rebuild. It is deleted later rather than at once, because the rebuild can
    // follow from a choice made in that submenu.
    for (QMenu* sub : menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
        sub->deleteLater();
    AddScriptsToPopupMenu(
        menu, 0, functionScripts_.get(), QStringLiteral("Manage scripts..."), true, [this](int i) { scriptItem(i); },
        [this] { manageScripts(); });
    // Page 6 is left out: it needs a script to describe its controls and is opened by scriptItem.
    // The separator after page 1 sets the counter and the date, which stand for themselves, apart
    // from the pages that work on selected text.
    for (int p = 0; p <= 5; ++p) {
        auto* box = qobject_cast<QGroupBox*>(RenameOptionsNotebook->widget(p));
        QAction* item = menu->addAction(TranslateText(box->title()) + QStringLiteral("..."));
        item->setObjectName(QStringLiteral("OptionItem%1").arg(p));
        connect(item, &QAction::triggered, this, [this, p] { OpenOptionPage(p); });
        if (p == 1)
            menu->addSeparator();
    }
    menu->addSeparator();
    if (!NamedValues.isEmpty()) {
        for (int i = 0; i < NamedValues.size(); ++i) {
            // The part before the first '=' is the name: "Invoice=17" gives the entry "Invoice"
            // and the tag "[Invoice]". The value is not shown.
            const QString name = NamedValues[i].section(QLatin1Char('='), 0, 0);
            QAction* item = menu->addAction(name);
            item->setObjectName(QStringLiteral("NamedValueItem%1").arg(i));
            item->setToolTip(name);
            connect(item, &QAction::triggered, this, [this, name] { InsertTag(QLatin1Char('[') + name + QLatin1Char(']')); });
        }
        menu->addSeparator();
    }
    // The helper lives no longer than this method and may refer to its locals; the connection
    // inside it runs later and so holds its own copy of the tag.
    auto field = [&](const QString& caption, const QString& name, const QString& tag) {
        QAction* item = menu->addAction(TranslateText(caption));
        item->setObjectName(QStringLiteral("FieldItem") + name);
        connect(item, &QAction::triggered, this, [this, tag] { InsertTag(tag); });
    };
    field(mode_ == rmComposerWithResult ? QStringLiteral("File name") : QStringLiteral("Current file name"),
          QStringLiteral("F"), QStringLiteral("[F]"));
    field(QStringLiteral("File Path"), QStringLiteral("FP"), QStringLiteral("[FP]"));
    menu->addSeparator();
    for (const char* f : {"Title", "Subject", "Author", "Keywords", "Creator", "Producer"})
        field(QString::fromLatin1(f), QString::fromLatin1(f), QStringLiteral("[%1]").arg(QLatin1String(f)));
    QAction* cd = menu->addAction(TranslateText(QStringLiteral("Creation Date")));
    cd->setObjectName(QStringLiteral("FieldItemCD"));
    // The date page serves these two entries as well, told apart by the prefix that DateTag puts
    // in front of the picture.
    connect(cd, &QAction::triggered, this, [this] { OpenOptionPage(1, QStringLiteral("CD:")); });
    QAction* md = menu->addAction(TranslateText(QStringLiteral("Modification Date")));
    md->setObjectName(QStringLiteral("FieldItemMD"));
    connect(md, &QAction::triggered, this, [this] { OpenOptionPage(1, QStringLiteral("MD:")); });
    field(QStringLiteral("Number of pages"), QStringLiteral("NP"), QStringLiteral("[NP]"));
    const TPDFMetadataFieldsList& fields = MetadataFields();
    // Custom fields start at index 9, the same limit by which the constructor decides whether the
    // settings still have to be read. Index 9 becomes CustomFieldItem0. The tag is made from the
    // compact name even where the entry shows a translated caption, since the parser has to find
    // the field again.
    for (int i = 9; i < fields.Count(); ++i) {
        const TPDFMetadataField* f = fields.GetField(i);
        if (!f)
            continue;
        const QString compact = QString::fromUtf8(f->GetCompactName());
        QAction* item = menu->addAction(f->Caption.isEmpty() ? compact : TranslateText(QString::fromUtf8(f->Caption)));
        item->setObjectName(QStringLiteral("CustomFieldItem%1").arg(i - 9));
        const QString tag = QLatin1Char('[') + compact + QLatin1Char(']');
        connect(item, &QAction::triggered, this, [this, tag] { InsertTag(tag); });
    }
}

// ---- Files and expression -----------------------------------------------------------

bool TRenamerForm::ApplyConfig(const TRenamerCfg& cfg, const TBatchFileArray& files)
{
    // The files go in first, so the parse that SetExpression sets off already works on them. An
    // empty expression in the configuration becomes "[Title]".
    SetFiles(files);
    SetExpression(cfg.RenameFormula.isEmpty() ? QStringLiteral("[Title]") : cfg.RenameFormula);
    Silent = cfg.ShowErrors == 0;
    // A quiet job's messages go to its run log.
    prompter_->NoWindow = Silent;
    FromCommandLine = cfg.RunDirectly != 0;
    // Keeps a job's expression out of the stored settings: the destructor does not save it as last
    // used, and RunBatch does not mark the quick settings as completed.
    quickSettingsTagged_ = FromCommandLine;
    return true;
}

void TRenamerForm::SetFiles(const TBatchFileArray& files)
{
    // The form works on its own copy of the list. Sorting and dropping change this copy; a caller
    // who wants the new order has to fetch it through BatchFiles().
    batchFiles_ = files;
    // The processor keeps a current entry and script objects for it, which belong to the previous
    // list, so a new list gets a new processor. The constructor's settings are repeated on it. The
    // preview is kept and receives the new files from reparse().
    processor_ = std::make_unique<TReplaceWithMetadata>(&batchFiles_, functionScripts_.get());
    processor_->FileNameValues = mode_ != rmComposerWithResult;
    processor_->NamedValues = &NamedValues;
    model_->reset();
    // Half the list's width for the current names, at least 50: a width of 600 gives 300. The
    // floor matters before the window has been laid out, when the width may still be tiny.
    const int half = std::max(50, RenameFilesListView->viewport()->width() / 2);
    RenameFilesListView->setColumnWidth(0, half);
    reparse();
}

QString TRenamerForm::Expression() const { return RenameFormula->toPlainText(); }

// Setting the text fires textChanged, so formulaChanged parses it and the preview follows without
// a further call. The caret ends up behind the last character, where the next tag from the menu
// goes. Setting plain text also empties the editor's undo history.
void TRenamerForm::SetExpression(const QString& text)
{
    QString line = text;
    line.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace('\n', ' ').replace('\r', ' ');
    RenameFormula->setPlainText(line);
    QTextCursor c = RenameFormula->textCursor();
    c.movePosition(QTextCursor::End);
    RenameFormula->setTextCursor(c);
}

void TRenamerForm::formulaChanged()
{
    const QString text = Expression();
    // SetExpression replaces the breaks and so calls this method once more, now with a text of one
    // line; that inner call does the parse. The return keeps the outer one from doing it a second
    // time.
    if (text.contains(QLatin1Char('\n'))) {
        // A driven or pasted line break: the expression is one line.
        SetExpression(text);
        return;
    }
    reparse();
    RefreshListTimer->start();
}

// The one way by which a change of expression, files, order or scripts reaches the screen. It
// fills elements_ and needsMetadata_, which the colours, SelectElementAt and RunBatch use.
void TRenamerForm::reparse()
{
    ParseRenameExpression(Expression(), functionScripts_.get(), elements_, needsMetadata_, MetadataFields(),
                          &NamedValues);
    colourElements();
    // The preview is given the text and the files, not elements_, so the form's elements stay its
    // own. It has to start before updateBusy, which asks it for the number of pending rows.
    preview_->Reparse(batchFiles_, Expression(), NamedValues);
    // The window driver's states report every row: they are all asked for.
    if (TWindowDriver::Active())
        preview_->RequestAll();
    updateBusy();
    model_->rowChanged(0);
    // Column 1 of the whole list is repainted: for three files, rows 0 to 2. The test for an empty
    // list keeps the end index from becoming -1.
    if (!batchFiles_.empty())
        emit model_->dataChanged(model_->index(0, 1), model_->index(int(batchFiles_.size()) - 1, 1));
}

void TRenamerForm::colourElements()
{
    QList<QTextEdit::ExtraSelection> marks;
    QTextDocument* doc = RenameFormula->document();
    for (const auto& e : elements_) {
        QTextEdit::ExtraSelection mark;
        mark.cursor = QTextCursor(doc);
        mark.cursor.setPosition(e->SourcePos);
        // The document counts its closing paragraph mark as a character, so "abc" has a count of 4
        // and its last valid cursor position is 3. Going past it would make setPosition fail and
        // leave the element without its colour.
        mark.cursor.setPosition(std::min(e->SourcePos + e->SourceLen, doc->characterCount() - 1), QTextCursor::KeepAnchor);
        mark.format.setForeground(ElementColour(e->Kind));
        marks << mark;
    }
    // Colours live beside the text: the user's selection and undo stay.
    RenameFormula->setExtraSelections(marks);
}

// The index counts characters from 1, whereas SourcePos counts from 0. An element at 0 with length
// 3 covers 1 to 3, and the next, at 3 with length 2, covers 4 and 5. Index 0 and an index behind
// the last element give -1.
int TRenamerForm::ElementAt(int index) const
{
    for (size_t i = 0; i < elements_.size(); ++i) {
        const TRenameExpElement& e = *elements_[i];
        if (e.SourcePos < index && index <= e.SourcePos + e.SourceLen)
            return int(i);
    }
    return -1;
}

// Selects the whole tag with the caret at its end, so that typing, a menu entry or an option page
// replaces or wraps it. Nothing happens when no element lies at the index.
void TRenamerForm::SelectElementAt(int index)
{
    const int i = ElementAt(index);
    if (i < 0)
        return;
    const TRenameExpElement& e = *elements_[size_t(i)];
    QTextCursor c = RenameFormula->textCursor();
    c.setPosition(e.SourcePos);
    c.setPosition(e.SourcePos + e.SourceLen, QTextCursor::KeepAnchor);
    RenameFormula->setTextCursor(c);
}

bool TRenamerForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == RenameFormula->viewport()) {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            // The character under the mouse, counted from 1.
            const QPoint p = static_cast<QMouseEvent*>(event)->position().toPoint();
            // The cursor returned is the gap nearest to the mouse, which may lie on either side of
            // the character. In "abc", a click on the left half of "b" gives gap 1 with the mouse
            // to its right, so 1 + 1 = 2; on the right half it gives gap 2 with the mouse to its
            // left, so again 2.
            const QTextCursor c = RenameFormula->cursorForPosition(p);
            const int pos = c.position();
            caretCharIndex_ = p.x() < RenameFormula->cursorRect(c).x() ? pos : pos + 1;
        }
        if (event->type() == QEvent::MouseButtonDblClick) {
            SelectElementAt(caretCharIndex_);
            // The double click ends here. Passed on, the edit would select a word and undo the
            // selection of the element just made.
            return true;
        }
    }
    return TForm::eventFilter(watched, event);
}

void TRenamerForm::InsertTag(const QString& tag)
{
    if (OptionPagePending())
        AddOptionTag();
    // Inserting replaces a selection if there is one. The change of text runs the parse and the
    // preview through formulaChanged.
    RenameFormula->textCursor().insertText(tag);
    RenameFormula->setFocus();
}

// ---- Option pages -------------------------------------------------------------------

void TRenamerForm::OpenOptionPage(int page, const QString& datePrefix)
{
    // Pages 0 to 6 exist, as buildOptionPages makes them; another number is ignored and leaves an
    // open page as it is.
    if (page < 0 || page > 6)
        return;
    // An open page has already written its tag into the expression. Cancelling takes that out
    // again, so the text and selection saved below are the user's own.
    if (OptionPagePending())
        CancelOptionTag();
    currentPage_ = page;
    datePrefix_ = datePrefix;
    RenameOptionsNotebook->setCurrentIndex(page);
    RenameOptionsPanel->show();
    const QTextCursor c = RenameFormula->textCursor();
    // What CancelOptionTag needs to put everything back, taken before the first tag is written.
    savedFormula_ = Expression();
    selectedText_ = c.selectedText();
    savedSelLength_ = int(selectedText_.size());
    insertStart_ = c.selectionStart();
    // The stretch that setPendingTag overwrites. At first it is the selection, which the tag
    // either wraps or replaces; from then on it is the tag written last.
    insertLength_ = int(selectedText_.size());
    // Typing while a tag is pending would shift the text under insertStart_ and insertLength_, so
    // the editor is locked until the page is added or cancelled. The menu button goes with it,
    // since its tags would change the text too.
    RenameFormula->setEnabled(false);
    RenameListItemsMenuBtn->setEnabled(false);
    if (page == 1)
        updateDateSample();
    // The tag with the page's present values appears at once, and with it the preview, before any
    // control is touched.
    setPendingTag(currentOptionTag());
}

// Builds the tag from the controls of the open page; the cases are the page numbers of
// buildOptionPages. Pages 2 to 5 wrap the text that was selected when the page opened. Counter,
// date and script tags leave it out, so there the selection is replaced. Without an open page the
// result is empty.
QString TRenamerForm::currentOptionTag() const
{
    switch (currentPage_) {
    case 0: return CounterTag(RenameCounterStart->value(), RenameCounterStep->value(), RenameCounterPad->value(),
                              RenameCounterRepresentation->currentIndex());
    case 1: return DateTag(datePrefix_, RenameDateFormat->currentText(), RenameTimeFormat->currentText());
    case 2: return CaseTag(RenameSetCase->currentIndex(), selectedText_);
    case 3:
        if (RenameReplacePageControl->currentIndex() == 1)
            return ReplacePositionsTag(RenameReplaceFirstn->value(), RenameReplaceLastn->value(),
                                       RenameReplaceFrom->value(), RenameReplaceTo->value(), RenameReplaceBy->text(),
                                       selectedText_);
        return ReplaceSearchTag(RenameSearchFor->text(), RenameReplaceBy->text(), RenameCaseSensitive->isChecked(),
                                RenameWholeWordsOnly->isChecked(), selectedText_);
    case 4: return SubstringTag(RenameSubStrStart->value(), RenameSubStrLen->value(), selectedText_);
    case 5: return SplitTag(RenameSplitSeparator->currentText(), RenameSplitUseIndex->value(), selectedText_);
    case 6: {
        // When no parameter values come back, the tag is the script's name alone in brackets, the
        // same form that scriptItem inserts for a script without parameters.
        const QString values = scripting::GetScriptParamsValues(scriptParamsName_, ScritpOptScrollBox, false, false);
        return QLatin1Char('[') + (values.isEmpty() ? scriptParamsName_ : values) + QLatin1Char(']');
    }
    default: return {};
    }
}

// Replaces the stretch of the previous tag by the new one and selects it. With "A [F]" and "[F]"
// selected, start is 2 and length 3; "[SetCase:U]([F])" goes in and the length becomes 16, so the
// next change of the page replaces those 16 characters and nothing around them. The edit fires
// textChanged, which keeps the preview in step.
void TRenamerForm::setPendingTag(const QString& tag)
{
    QTextCursor c(RenameFormula->document());
    c.setPosition(insertStart_);
    c.setPosition(insertStart_ + insertLength_, QTextCursor::KeepAnchor);
    c.insertText(tag);
    // Must be set before the selection below, which covers the new tag and not the length of the
    // old one.
    insertLength_ = int(tag.size());
    c.setPosition(insertStart_);
    c.setPosition(insertStart_ + insertLength_, QTextCursor::KeepAnchor);
    RenameFormula->setTextCursor(c);
}

// Shared by the controls of all pages, so it goes by currentPage_. Controls also change while no
// page is open, and then the expression is left alone.
void TRenamerForm::optionChanged()
{
    // Index 1 is Roman, for which the number of digits is locked. The tag carries the locked value
    // all the same, so its four parts stay in place.
    if (currentPage_ == 0)
        RenameCounterPad->setEnabled(RenameCounterRepresentation->currentIndex() != 1);
    if (currentPage_ == 1)
        updateDateSample();
    if (OptionPagePending())
        setPendingTag(currentOptionTag());
}

// The tag is already in the expression, so accepting it means no more than closing the page and
// unlocking the editor. The saved text is not used again.
void TRenamerForm::AddOptionTag()
{
    savedSelLength_ = -1;
    currentPage_ = -1;
    RenameOptionsPanel->hide();
    RenameFormula->setEnabled(true);
    RenameListItemsMenuBtn->setEnabled(true);
    RenameFormula->setFocus();
}

// Also serves when the panel is open with nothing pending; then the text stays as it is. Otherwise
// the saved expression comes back, which sets off a new parse, and the old selection with it.
void TRenamerForm::CancelOptionTag()
{
    const bool pending = OptionPagePending();
    RenameFormula->setEnabled(true);
    RenameListItemsMenuBtn->setEnabled(true);
    if (pending) {
        RenameFormula->setPlainText(savedFormula_);
        QTextCursor c = RenameFormula->textCursor();
        c.setPosition(insertStart_);
        // The length is that of the text selected at the start. insertLength_ by now holds the
        // length of the tag just removed.
        c.setPosition(insertStart_ + int(selectedText_.size()), QTextCursor::KeepAnchor);
        RenameFormula->setTextCursor(c);
    }
    savedSelLength_ = -1;
    currentPage_ = -1;
    RenameOptionsPanel->hide();
    RenameFormula->setFocus();
}

// A script whose function takes parameters opens page 6 with controls built for them; when it has
// none, or the controls cannot be built, its plain tag goes straight into the expression.
void TRenamerForm::scriptItem(int index)
{
    const TActiveScript* script = functionScripts_ ? functionScripts_->GetScript(index) : nullptr;
    if (!script)
        return;
    const QString name = script->name;
    std::unique_ptr<scripting::TScriptExecuteHelper> helper;
    QString description;
    if (scripting::GetScriptFunctionParams(name, functionScripts_.get(), helper, description)) {
        // The data kept for the previous script's controls is released while those controls are
        // still in the scroll area. takeWidget then hands the old content over to this method,
        // which has to delete it.
        scripting::FreeScriptParamsControlsData(ScritpOptScrollBox);
        if (QWidget* old = ScritpOptScrollBox->takeWidget())
            old->deleteLater();
        if (scripting::BuildScriptParamsControls(description, ScritpOptScrollBox, [this] { optionChanged(); })) {
            // Set before the page opens, because OpenOptionPage asks for the tag at once and that
            // is built from this name.
            scriptParamsName_ = name;
            ScritpOptGroupBox->setTitle(name);
            OpenOptionPage(6);
            return;
        }
    }
    InsertTag(QLatin1Char('[') + name + QLatin1Char(']'));
}

void TRenamerForm::manageScripts()
{
    // The manager's test runs see the file of the selected row (the first
    // when none) as "BatchFile" and an empty current field, as the
    // renamer's own calls do.
    TBatchFile file;
    if (!batchFiles_.empty()) {
        const QModelIndex current = RenameFilesListView ? RenameFilesListView->currentIndex() : QModelIndex();
        // The current row can be missing or, after a change of files, beyond the list; either way
        // the first file stands in. The entry is copied, so a test run in the manager works on the
        // copy.
        const int row = current.isValid() && current.row() < int(batchFiles_.size()) ? current.row() : 0;
        file = batchFiles_[size_t(row)];
    }
    const auto fileObject =
        platform::com::ComPtr<scripting::TVeskAutomationFile>::adopt(new scripting::TVeskAutomationFile(file, false));
    const scripting::TNamedObjects objects{
        {QStringLiteral("BatchFile"), platform::com::ComPtr<IDispatch>(fileObject.get())},
        {QStringLiteral("CurrentField"),
         scripting::CreateCurrentFieldAutomation(std::make_shared<scripting::TCurrentFieldValues>())}};
    // The manager enables this window again when it goes; the lists are read
    // again when it saved or closed with OK.
    scripting::OpenFunctionScriptsManager(this, 0, functionScripts_.get(), [this](scripting::TScriptManagerForm* m) {
        if (m->ChangesSaved || m->ModalResult == mrOk) {
            // The order counts: the menu entries hold positions in the reloaded lists, and the
            // expression may name scripts that were added, renamed or removed, so it is parsed
            // against the new lists last.
            functionScripts_->Reload();
            buildTagMenu();
            reparse();
        }
    }, &objects, nullptr, nullptr);
}

// ---- Preview ------------------------------------------------------------------------

QString TRenamerForm::PreviewText(int row) { return preview_->Text(row); }
QString TRenamerForm::PreviewName(int row) const { return preview_->NewName(row); }
bool TRenamerForm::PreviewClash(int row) const { return preview_->Clash(row); }
bool TRenamerForm::PreviewSeparatorsOnly(int row) const { return preview_->SeparatorsOnly(row); }
bool TRenamerForm::PreviewSettled() const { return preview_->Pending() == 0; }

void TRenamerForm::RequestAllRows()
{
    preview_->RequestAll();
    updateBusy();
}

// The state is kept as a dynamic property of the window, which can be read from outside without a
// method call. It is refreshed at the start and end of a run, on each parse and with each finished
// preview row.
void TRenamerForm::updateBusy() { setProperty("busy", running_ || preview_->Pending() > 0); }

// A row whose preview is not done has null as its new name and lacks the other members, so it
// cannot be taken for an empty name. "separatorsOnly" is written only when it holds.
QJsonArray TRenamerForm::PreviewRows()
{
    QJsonArray rows;
    for (int r = 0; r < int(batchFiles_.size()); ++r) {
        if (!preview_->Done(r)) {
            rows.append(QJsonObject{{QStringLiteral("old"), batchFiles_[size_t(r)].FileName},
                                    {QStringLiteral("new"), QJsonValue::Null}});
            continue;
        }
        QJsonObject row{{QStringLiteral("old"), batchFiles_[size_t(r)].FileName},
                        {QStringLiteral("new"), preview_->NewName(r)},
                        {QStringLiteral("shown"), preview_->Shown(r)},
                        {QStringLiteral("clash"), preview_->Clash(r)}};
        if (preview_->SeparatorsOnly(r))
            row[QStringLiteral("separatorsOnly")] = true;
        rows.append(row);
    }
    return rows;
}

QJsonObject TRenamerForm::DriverDetails()
{
    QJsonArray files;
    for (const TBatchFile& f : batchFiles_)
        files.append(f.FileName);
    QJsonObject details{{QStringLiteral("caption"), windowTitle()},
                        {QStringLiteral("mode"), mode_},
                        {QStringLiteral("jobFiles"), files},
                        {QStringLiteral("expression"), Expression()},
                        {QStringLiteral("orderChanged"), OrderChanged}};
    // The rows are left out altogether until none is pending, so a reader gets either the complete
    // preview or no "rows" member.
    if (PreviewSettled())
        details[QStringLiteral("rows")] = QJsonObject{{QStringLiteral("RenameFilesListView"), PreviewRows()}};
    return details;
}

// ---- Order --------------------------------------------------------------------------

bool TRenamerForm::CanReorder() const { return mode_ != rmComposerWithResult || ReorderAllowed; }
// Differs from CanReorder in the plain composer: there a click on the header sorts even when
// ReorderAllowed is off, but rows cannot be dragged. In rmComposerWithResult both need the flag,
// in the renamer neither does.
bool TRenamerForm::canDrag() const { return mode_ == rmRenamer || ReorderAllowed; }

void TRenamerForm::SortByName()
{
    if (!CanReorder() || running_)
        return;
    // Sorted by the part behind the last '/', ignoring case. A name without a slash gives -1 + 1 =
    // 0 and is compared whole.
    auto leaf = [](const TBatchFile& f) { return f.FileName.mid(f.FileName.lastIndexOf(QLatin1Char('/')) + 1); };
    // Fixed for this sort; the member is turned round below, so the next click sorts the other
    // way. The sort is stable: files with equal names in different folders keep their order in
    // both directions.
    const bool descending = sortDescending_;
    std::stable_sort(batchFiles_.begin(), batchFiles_.end(), [&](const TBatchFile& a, const TBatchFile& b) {
        const int c = leaf(a).compare(leaf(b), Qt::CaseInsensitive);
        return descending ? c > 0 : c < 0;
    });
    sortDescending_ = !sortDescending_;
    OrderChanged = true;
    model_->reset();
    reparse();
}

// dropRow is the row under the mouse, or -1 for a drop beside the rows, when above chooses the
// front or the end. A drop onto one of the dragged rows changes nothing, and neither does one
// during a run, which goes through the list by index.
void TRenamerForm::DropRows(const QList<int>& rows, int dropRow, bool above)
{
    const int count = int(batchFiles_.size());
    if (!canDrag() || running_ || count < 2 || rows.isEmpty() || rows.contains(dropRow))
        return;
    QList<int> moving;
    for (int r : rows)
        if (r >= 0 && r < count && !moving.contains(r))
            moving << r;
    std::sort(moving.begin(), moving.end());
    if (moving.isEmpty())
        return;
    // One file after the other in list order: taken out and put in at the
    // drop row's index, which is before that row for a file coming from
    // below and after it for one coming from above.
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        order[size_t(i)] = i;
    // With files 0 to 4, dragging 1 onto 3 takes it out, leaving 0 2 3 4, and puts it in at 3: 0 2
    // 3 1 4. Dragging 4 onto 1 gives 0 4 1 2 3. Dragging 0 and 1 onto 3 gives first 1 2 3 0 4 and
    // then 2 3 0 1 4, so the two keep their order.
    for (int r : moving) {
        order.erase(std::find(order.begin(), order.end(), r));
        int at = dropRow < 0 ? (above ? 0 : int(order.size())) : dropRow;
        // With one file taken out the list is shorter by one, so a drop on the last row inserts
        // exactly at the end; a row number beyond that is cut to the end.
        at = std::clamp(at, 0, int(order.size()));
        order.insert(order.begin() + at, r);
    }
    TBatchFileArray reordered;
    reordered.reserve(size_t(count));
    // Each index occurs once in order, so no entry is moved from twice and none is lost.
    for (int i : order)
        reordered.push_back(std::move(batchFiles_[size_t(i)]));
    batchFiles_ = std::move(reordered);
    OrderChanged = true;
    model_->reset();
    RenameFilesListView->clearSelection();
    reparse();
}

// ---- Showing, keys, closing ---------------------------------------------------------

void TRenamerForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    // A spontaneous event comes from the window system, for instance when a minimized window
    // returns. The set-up below runs for the first real showing only; run again, it would replace
    // the user's expression by the last-used one.
    if (event->spontaneous() || shownOnce_)
        return;
    shownOnce_ = true;
    if (isWindow())
        setMinimumSize(675, 485);
    buildTagMenu();
    if (mode_ != rmRenamer) {
        setWindowTitle(TranslateText(QStringLiteral("Expression composer")));
        Button1->setText(TranslateText(QStringLiteral("OK")));
        Button2->setText(TranslateText(QStringLiteral("Cancel")));
        UndoLastRunBtn->hide();
    } else {
        setWindowTitle(TranslateText(RenameLabel->text()));
    }
    if (mode_ == rmComposerWithResult) {
        RenameHintButton2->hide();
        Label10->setText(TranslateText(QStringLiteral("Expression")));
    }
    // A quiet command-line job has no use for stored settings, so its window does without them.
    if (!(FromCommandLine && Silent))
        setupQuickSettings();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("PDF-Tessivo - ") + windowTitle());
    if (!Silent) {
        raise();
        activateWindow();
    }
    RenameFormula->setFocus();
    // The named values, the files and the last-used expression may have come in since the last
    // parse, so the preview is started on the final state.
    reparse();
    updateUndoButton();
    SendRescale(this, 0, 0);
    if (TWindowDriver::Active() || TWindowDriver::Unattended())
        TWindowDriver::Shown(this, mode_ == rmRenamer ? QStringLiteral("Ren") : QStringLiteral("Composer"),
                             [this] { return DriverDetails(); });
    // Put off until the event loop runs, so that the window stands on the screen before the
    // question about an unfinished run appears over it.
    if (mode_ == rmRenamer)
        QTimer::singleShot(0, this, [this] { offerKilledRunUndo(); });
}

void TRenamerForm::setupQuickSettings()
{
    quickSettings_ = std::make_unique<TQuickSettings>(QStringLiteral("PDFTools\\FileRenamer"), QuickSettingsBtn);
    // The stored text goes through a pair of conversions, one on writing here and one on reading
    // below; changing one without the other would spoil expressions already stored.
    quickSettings_->OnGetSettings = [this](QObject*, QString& text) { text = StoreRenameExpression(Expression()); };
    quickSettings_->OnApplySettings = [this](QObject*, const QString& text) {
        SetExpression(ReadStoredRenameExpression(text));
    };
    QuickSettingsBtn->show();
    // The last-used expression is loaded only for a person's own renamer window. In a composer or
    // a command-line job it would overwrite the expression that the caller set. If nothing was
    // stored, "[Title]" is the start.
    if (mode_ == rmRenamer && !FromCommandLine) {
        quickSettings_->ApplyLastUsed();
        if (Expression().isEmpty())
            SetExpression(QStringLiteral("[Title]"));
    }
}

void TRenamerForm::RescaleForm(double factor)
{
    const QFontMetrics fm(font());
    // The button is as wide as its present text plus 30 scaled pixels, so "Rename" and the
    // composer's "OK" both fit at any scale.
    Button1->setMinimumWidth(fm.horizontalAdvance(Button1->text()) + ScaleByFactor(30, false, factor));
}

void TRenamerForm::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    // Also reached from the expression editor, which passes Enter on. During a run Button1 is
    // hidden, so the key does nothing then.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (Button1->isVisible() && Button1->isEnabled())
            Button1->click();
        return;
    case Qt::Key_Escape:
        // Escape first closes an open option page and takes its tag back; a second one goes to
        // Button2, which closes the window or, in a run, asks it to stop. Returning here keeps the
        // dialog from closing itself on the same key.
        if (OptionPagePending() || !RenameOptionsPanel->isHidden())
            CancelOptionTag();
        else if (Button2->isEnabled())
            Button2->click();
        return;
    case Qt::Key_F1:
        ShowUserGuide(this, kHelpContext);
        return;
    default:
        TForm::keyPressEvent(event);
    }
}

void TRenamerForm::closeEvent(QCloseEvent* event)
{
    if (running_) {
        // A close asks the run to stop; the window closes when it has.
        stopRequested_ = true;
        event->ignore();
        return;
    }
    TForm::closeEvent(event);
}

void TRenamerForm::done(int r)
{
    // accept() and reject() end up here too, so a running batch cannot lose its window by those
    // ways either; they merely ask it to stop.
    if (running_) {
        stopRequested_ = true;
        return;
    }
    // The log and the closing are reported once, even if done is called again.
    if (!closedReported_) {
        closedReported_ = true;
        if (!errorLog_.isEmpty())
            TWindowDriver::ReportRunLog(errorLog_.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts));
        if (TWindowDriver::Active())
            TWindowDriver::ReportClosed(r == QDialog::Accepted);
    }
    TForm::done(r);
}

void TRenamerForm::button1Click()
{
    if (mode_ != rmRenamer) {
        // A tag still pending counts as accepted when the composer is closed with OK, as it is
        // already part of the expression.
        if (OptionPagePending())
            AddOptionTag();
        accept();
        return;
    }
    RunBatch();
}

void TRenamerForm::button2Click()
{
    // The button closes the window when idle and stops the batch during a run; the run notices the
    // request between files.
    if (running_) {
        stopRequested_ = true;
        return;
    }
    reject();
}

// ---- The run ------------------------------------------------------------------------

void TRenamerForm::fileFailed(int kind, const QString& detail, const QString& fileText)
{
    // Asked in the window; the run log keeps it too (a hidden run's prompt
    // writes its own line).
    ++failed_;
    // The leading CR LF separates the entries. The detail is joined with " - " only when there is
    // one.
    errorLog_ += QStringLiteral("\r\n") + pdf::engine::FileErrorMessage(kind)
        + (detail.isEmpty() ? QString() : QStringLiteral(" - ") + detail) + QLatin1Char(' ') + fileText;
}

int TRenamerForm::askFileError(int kind, const QString& detail, const QString& fileText, int position)
{
    using namespace pdf::engine;
    const int count = int(batchFiles_.size());
    QString name = fileText;
    // A quiet job is not asked: the failure is counted, the prompt writes its line into errorLog_
    // and the run goes on. RunBatch calls fileFailed only when not silent, so the failure is
    // neither counted nor logged twice.
    if (Silent) {
        ++failed_;
        AskFileErrorAction(kind, detail, name, false, &errorLog_, QString(), count, position);
        return faIgnore;
    }
    if (!TWindowDriver::Unattended())
        return AskFileErrorAction(kind, detail, name, false, nullptr, QString(), count, position);
    // Nobody at the window: a driven answer, else what the engine's prompt
    // answers without a person (Ignore where offered), never Retry for ever.
    TFileErrorPrompt p;
    p.Kind = kind;
    p.Message = FileErrorMessage(kind);
    p.Detail = detail;
    p.FileName = fileText;
    p.Buttons = FileErrorButtons(kind, false, count, position);
    struct Map {
        TFileErrorButton button;
        int result;
        uint8_t action;
    };
    // Links button, dialog result and action. The order matters below, where the first offered
    // button that is not Retry is taken: Ignore wins if present. Cancel and OK have no action of
    // their own and end the run.
    static const Map maps[] = {{TFileErrorButton::Ignore, mrIgnore, faIgnore},
                               {TFileErrorButton::Retry, mrRetry, faRetry},
                               {TFileErrorButton::Abort, mrAbort, faAbort},
                               {TFileErrorButton::Cancel, mrCancel, faAbort},
                               {TFileErrorButton::OK, mrOk, faAbort}};
    auto offered = [&](TFileErrorButton b) { return std::find(p.Buttons.begin(), p.Buttons.end(), b) != p.Buttons.end(); };
    int answer = mrNone;
    // A driven answer counts only if its button is really offered for this error; otherwise the
    // choice falls to the loop below.
    if (const auto driven = TWindowDriver::TakeAnswer())
        for (const Map& m : maps)
            if (m.result == driven->answer && offered(m.button))
                answer = m.result;
    // Taking Retry here could repeat the same failure without end. With Retry and Cancel offered,
    // the answer is Cancel and the action faAbort.
    if (answer == mrNone)
        for (const Map& m : maps)
            if (offered(m.button) && m.button != TFileErrorButton::Retry) {
                answer = m.result;
                break;
            }
    if (IsNonInteractive()) {
        std::fprintf(stderr, "%s\n", p.LogLine().toUtf8().constData());
        std::fflush(stderr);
    }
    TWindowDriver::ReportMessage(QStringLiteral("error"), p.Title(), fileText, answer);
    for (const Map& m : maps)
        if (m.result == answer)
            return m.action;
    // Reached when none of the known buttons was offered: the run stops rather than going on
    // without an answer.
    return faAbort;
}

namespace {

// The missing folders of name's folder, outermost first.
QStringList missingFolders(const QString& name)
{
    QStringList missing;
    // Climbs from the name's folder to the first one that exists, putting each missing one in
    // front. For "/a/b/c/x.pdf" with "/a" present the result is "/a/b", "/a/b/c", the order in
    // which they can be made.
    QString folder = ExcludeTrailingBackslashW(ExtractFilePathW(name));
    while (!folder.isEmpty() && !DirectoryExistsW(folder)) {
        missing.prepend(folder);
        const QString parent = ExcludeTrailingBackslashW(ExtractFilePathW(folder));
        // At the top a folder is its own parent, and the loop would not end without this test.
        if (parent == folder)
            break;
        folder = parent;
    }
    return missing;
}

// Goes from the innermost folder outwards, as a folder must be empty before it can go. rmdir
// refuses one that holds something, so the failures ignored here leave such folders in place.
void removeEmptyFolders(const QStringList& folders)
{
    for (auto it = folders.crbegin(); it != folders.crend(); ++it)
        ::rmdir(it->toUtf8().constData());
}

bool unreadable(TPDFInfoObj* info)
{
    // A missing object, a failed read and a damaged encryption count as unreadable. Encryption of
    // another level does not, provided the read succeeded.
    return !info || !info->ReadOK || info->GetEncryptLevel() == elDamaged;
}

} // namespace

bool TRenamerForm::RunBatch()
{
    // The test of running_ matters because the loop below handles events, through which this
    // method could be called again.
    if (batchFiles_.empty() || running_ || mode_ != rmRenamer)
        return false;
    const int count = int(batchFiles_.size());
    // Without a person the run goes on, as Run was pressed: a rename never
    // replaces or loses a file, and the journal can take it back.
    if (!Silent
        && prompter_->Ask(TPromptKind::Confirm, QStringLiteral("Please confirm"),
                          TranslateText(QStringLiteral("You are about to change the name of %1 file(s). Continue?")).arg(count),
                          mbOK | mbCancel, mrOk)
               != mrOk)
        return false;
    // The pending tag is kept as it stands, since pressing Rename with a page open is taken as
    // agreement to it.
    if (OptionPagePending())
        AddOptionTag();
    // One text and one parse serve the whole run; the editor is locked below, so they cannot drift
    // apart.
    const QString expression = Expression();
    ParseRenameExpression(expression, functionScripts_.get(), elements_, needsMetadata_, MetadataFields(),
                          &NamedValues);
    TRenameJournal journal;
    // The record is opened before any file is touched. If it cannot be written nothing is renamed,
    // because the run could not be taken back.
    if (!journal.Begin()) {
        prompter_->Tell(TPromptKind::Error, QStringLiteral("Error"),
                        TranslateText(QStringLiteral("The record of the renames cannot be written: %1")).arg(journal.Path()));
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QuickSettingsBtn->hide();
    // Hidden for the run along with the quick settings, while Button2 stays and turns into the way
    // to stop.
    Button1->hide();
    UndoLastRunBtn->setEnabled(false);
    RenameFormula->setEnabled(false);
    RenameListItemsMenuBtn->setEnabled(false);
    stopRequested_ = false;
    running_ = true;
    updateBusy();
    ProgressBar1->setRange(0, count);
    ProgressBar1->setValue(0);
    ProgressBar1->setVisible(count > 1);
    Label3->show();
    // One moment is fixed for the batch, so a run across midnight does not give its files two
    // different dates.
    processor_->BatchTime = CurrentBatchTime();
    renamedTotal_ = 0;
    unchanged_ = 0;
    failed_ = 0;
    skipped_ = 0;
    // Holds the one answer for names of separators alone; mrNone means not asked yet.
    int separatorsAnswer = mrNone;
    // Counts along with renamedTotal_ and is set to 0 once the undo question has been put. The end
    // of the run reads it to decide whether the window closes or stays with a fresh list.
    int renamed = 0;
    // What each file is called at present, by index: the old name once the loop has reached it,
    // the new name after a rename, empty before that. offerUndo works from it.
    std::vector<QString> logged(static_cast<size_t>(count));
    // Hidden runs stop at a given count when an outside check asks, so that
    // it can end the program at a known point of the run.
    const int stopAfter = qEnvironmentVariableIntValue("TESSIVO_RENAMER_STOP_AFTER");
    bool aborted = false;
    for (int i = 0; i < count && !aborted; ++i) {
        TBatchFile& entry = batchFiles_[size_t(i)];
        const QString oldName = entry.FileName;
        ProgressBar1->setValue(i + 1);
        Label3->setText(Label3->fontMetrics().elidedText(oldName, Qt::ElideMiddle, std::max(100, Label3->width())));
        TWindowDriver::ReportProgress(this, QStringLiteral("ProgressBar1"), i + 1, count);
        // Stop reaches the run between files.
        QCoreApplication::processEvents();
        logged[size_t(i)] = oldName;
        // Files are opened beforehand only if the expression reads document values; a counter or a
        // text alone does not need it.
        if (needsMetadata_) {
            bool skip = false;
            while (true) {
                if (!entry.InfoObj)
                    entry.InfoObj = std::make_shared<TPDFInfoObj>(oldName, true);
                if (!unreadable(entry.InfoObj.get()))
                    break;
                const int action = askFileError(pdf::engine::fekMetadata, QString(), oldName, i + 1);
                if (action == pdf::engine::faRetry) {
                    // Dropping the object makes the next pass build a new one and read the file
                    // again, for instance after it has been freed by another program. Kept, it
                    // would report the same failure.
                    entry.InfoObj.reset();
                    continue;
                }
                if (!Silent)
                    fileFailed(pdf::engine::fekMetadata, QString(), oldName);
                skip = true;
                // Ignore leaves out this file alone; abort also ends the outer loop through its
                // condition.
                aborted = action == pdf::engine::faAbort;
                break;
            }
            if (skip)
                continue;
        }
        // One pass is one attempt. Retry starts over with the evaluation and fresh variables, so
        // nothing of a failed attempt, such as its folders or error code, is carried along.
        while (true) {
            QString result;
            QString newName;
            QString detail;
            int error = 0;
            bool ok = false;
            QStringList made;
            // A failed evaluation takes the same way as a failed rename: ok stays false, newName
            // stays empty and the user is asked with the reason in detail.
            if (!processor_->EvaluateExpression(i, elements_, result, QString(), oldName, -1)) {
                detail = processor_->LastError.isEmpty() ? QStringLiteral("The expression gives no name")
                                                         : processor_->LastError;
            } else {
                newName = RenameTargetName(oldName, result, mode_, expression);
                // The leaf without its extension. A name that is nothing but an extension leaves
                // an empty stem and is refused below.
                const QString stem = ExtractFileNameW(newName).chopped(ExtractFileExtW(newName).size());
                // Compared exactly, so a change of case alone still counts as a rename. An equal
                // name is neither a failure nor a skip, and no journal entry is made for it.
                if (newName == oldName) {
                    ++unchanged_;
                    break;
                }
                // Tested before the question about separators, so an empty name is reported as an
                // error and cannot be waved through by an earlier Yes.
                if (ExtractFilePathW(newName).isEmpty() || stem.trimmed().isEmpty()) {
                    detail = TranslateText(QStringLiteral("The new name is empty"));
                } else if (NameHoldsOnlySeparators(newName)
                           && !takeSeparatorsOnlyName(oldName, newName, separatorsAnswer)) {
                    ++skipped_;
                    break;
                } else {
                    made = missingFolders(newName);
                    bool folders = true;
                    for (const QString& f : made) {
                        if (!CreateDirW(f)) {
                            // Read at once, as the next system call may overwrite errno. The
                            // folders made so far are removed again further down.
                            error = errno;
                            folders = false;
                            break;
                        }
                        journal.FolderMade(f);
                    }
                    // The plan is recorded before the rename and confirmed after it, so a run
                    // killed in between leaves a trace of what it was about to do. If the plan
                    // cannot be written the file is not renamed, and EIO stands in as the reason.
                    if (folders && journal.Planned(oldName, newName)) {
                        ok = RenameNoReplace(oldName, newName, error);
                        if (ok)
                            journal.Done(newName);
                    } else if (folders) {
                        error = EIO;
                    }
                    if (!ok) {
                        detail = QString::fromLocal8Bit(std::strerror(error));
                        // Takes back the folders made for this attempt alone. Those used by
                        // earlier files already existed when the list was made and are not in it.
                        removeEmptyFolders(made);
                    }
                }
            }
            if (ok) {
                // The batch entry itself keeps the old name. offerUndo relies on the pair: the
                // entry for the way back, logged for where the file is now.
                logged[size_t(i)] = newName;
                ++renamed;
                ++renamedTotal_;
                // SIGSTOP halts the whole process right after that rename, with the journal still
                // open. An unset variable reads as 0, and the run is not halted.
                if (stopAfter > 0 && renamedTotal_ == stopAfter)
                    ::raise(SIGSTOP);
                if (stopRequested_) {
                    // This file has just been renamed and is included, so the index is i.
                    // Afterwards nothing counts as renamed, which keeps the window open with the
                    // list as it now is.
                    offerUndo(i, logged);
                    renamed = 0;
                    aborted = true;
                }
                break;
            }
            const QString fileText = columnCaption(mode_, 0) + QStringLiteral(": ") + oldName + QStringLiteral("\r\n")
                                     + columnCaption(mode_, 1) + QStringLiteral(": ") + newName;
            const int action = askFileError(pdf::engine::fekRename, detail, fileText, i + 1);
            if (action == pdf::engine::faRetry)
                continue;
            if (!Silent)
                fileFailed(pdf::engine::fekRename, detail, oldName + QStringLiteral(" -> ") + newName);
            if (action == pdf::engine::faAbort) {
                aborted = true;
                if (renamed > 0) {
                    // The current file failed and has nothing to take back, so the undo ends at
                    // the one before it.
                    offerUndo(i - 1, logged);
                    renamed = 0;
                }
            }
            break;
        }
    }
    // Marks the run as ended. Without it the journal counts as unfinished, and offerKilledRunUndo
    // asks about it at the next start.
    journal.End();
    running_ = false;
    QuickSettingsBtn->setVisible(bool(quickSettings_));
    Button1->show();
    RenameFormula->setEnabled(true);
    RenameListItemsMenuBtn->setEnabled(true);
    ProgressBar1->hide();
    Label3->hide();
    QApplication::restoreOverrideCursor();
    updateBusy();
    // Written in one go at the end; a quiet run has no window in which the lines could be seen.
    if (Silent && !errorLog_.isEmpty()) {
        for (const QString& line : errorLog_.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        std::fflush(stderr);
    }
    if (renamed == 0) {
        // Nothing to close for: the list shows the names as they are now.
        model_->reset();
        reparse();
        updateUndoButton();
        return renamedTotal_ > 0;
    }
    // Marked only after a run that renamed something and was not sent through the undo question,
    // and not for an expression that came from the command line.
    if (quickSettings_ && !quickSettingsTagged_)
        quickSettings_->Completed = true;
    if (isVisible())
        accept();
    return true;
}

// True means rename. answer belongs to the run: the first such name fills it and later ones reuse
// it, so a No skips them without asking, each with its own line in the log.
bool TRenamerForm::takeSeparatorsOnlyName(const QString& oldName, const QString& newName, int& answer)
{
    // One question for the run: such names come from the same expression,
    // and a person who meant them says so once. A hidden run, and a window
    // nobody answers, keep the files' names.
    if (answer == mrNone)
        answer = Silent ? int(mrNo)
                        : prompter_->Ask(TPromptKind::Confirm, QStringLiteral("Please confirm"),
                                         TranslateText(QStringLiteral("The new name of %1, \"%2\", holds nothing but "
                                                                      "separators and blanks. Rename the files whose new "
                                                                      "names are like this all the same? With No they "
                                                                      "keep their names."))
                                             .arg(ExtractFileNameW(oldName), ExtractFileNameW(newName)),
                                         mbYes | mbNo, mrNo);
    if (answer == mrYes)
        return true;
    const QString line = TranslateText(QStringLiteral("Skipped: %1 keeps its name, its new name \"%2\" holds nothing "
                                                      "but separators and blanks"))
                             .arg(oldName, ExtractFileNameW(newName));
    errorLog_ += QStringLiteral("\r\n") + line;
    // A quiet run is left out here because RunBatch prints its whole log at the end; the line
    // would appear twice.
    if (!Silent && IsNonInteractive()) {
        std::fprintf(stderr, "%s\n", line.toUtf8().constData());
        std::fflush(stderr);
    }
    return false;
}

// Handles the files from index 0 to last. Both ways out set renamedTotal_ to 0, since the user has
// dealt with these renames, so RunBatch then returns false.
void TRenamerForm::offerUndo(int last, std::vector<QString>& logged)
{
    const int answer = prompter_->Ask(TPromptKind::Confirm, QStringLiteral("Please confirm"),
                                      QStringLiteral("Reverse back all the renames already done?"), mbYes | mbNo);
    // The renames stay, so the entries take over the names the files now have; otherwise the list
    // would show files that no longer exist under those names.
    if (answer != mrYes) {
        for (int i = 0; i <= last && i < int(logged.size()); ++i)
            if (!logged[size_t(i)].isEmpty())
                batchFiles_[size_t(i)].FileName = logged[size_t(i)];
        renamedTotal_ = 0;
        return;
    }
    QStringList failures;
    // Backwards, because a later file may have taken a name that an earlier one gave up. After a
    // to c and then b to a, going back must start with a to b; starting with c to a would find a
    // still taken and fail.
    for (int i = std::min(last, int(logged.size()) - 1); i >= 0; --i) {
        const QString& now = logged[size_t(i)];
        TBatchFile& entry = batchFiles_[size_t(i)];
        ProgressBar1->setValue(i + 1);
        Label3->setText(now);
        // Files that were not reached, kept their name or were skipped need no step back.
        if (now.isEmpty() || now == entry.FileName)
            continue;
        int error = 0;
        if (!RenameNoReplace(now, entry.FileName, error)) {
            failures << now + QStringLiteral(" -> ") + entry.FileName + QStringLiteral(": ")
                            + QString::fromLocal8Bit(std::strerror(error));
            // The file could not go back, so its entry takes the name it really has and the list
            // stays true.
            entry.FileName = now;
        }
    }
    if (failures.isEmpty()) {
        // Everything is back: there is nothing left for a later undo.
        TRenameJournal::Clear(TRenameJournal::DefaultPath());
    } else {
        prompter_->Tell(TPromptKind::Error, QStringLiteral("Error"),
                        TranslateText(QStringLiteral("These files could not get their old names back:"))
                            + QLatin1Char('\n') + failures.join(QLatin1Char('\n')));
    }
    renamedTotal_ = 0;
}

// False means there was no journal or the user declined. True means the undo was carried out, even
// if some files failed; those are reported here. ask is false when offerKilledRunUndo has already
// put the question.
bool TRenamerForm::UndoLastRun(bool ask)
{
    TJournal journal;
    const QString path = TRenameJournal::DefaultPath();
    if (!TRenameJournal::Load(path, journal))
        return false;
    if (ask
        && prompter_->Ask(TPromptKind::Confirm, QStringLiteral("Please confirm"),
                          TranslateText(QStringLiteral("Give the %1 file(s) of the last run their old names back?"))
                              .arg(journal.Entries.size()),
                          mbOK | mbCancel)
               != mrOk)
        return false;
    const TUndoResult result = UndoJournal(path);
    // Rows of renamed files show them under their old names again.
    for (const TJournalEntry& e : journal.Entries)
        for (TBatchFile& f : batchFiles_)
            if (f.FileName == e.NewName && !NameExistsW(e.NewName) && NameExistsW(e.OldName))
                f.FileName = e.OldName;
    // Rows were matched by their new name and changed back only where the disk shows the old name
    // present and the new one gone, so a file that failed keeps the name it has.
    if (!result.Failures.isEmpty()) {
        prompter_->Tell(TPromptKind::Error, QStringLiteral("Error"),
                        TranslateText(QStringLiteral("These files could not get their old names back:"))
                            + QLatin1Char('\n') + result.Failures.join(QLatin1Char('\n')));
        // In a quiet or hidden window the message alone may go unseen, so the failures are also
        // written to standard error.
        if (Silent || !isVisible())
            for (const QString& f : result.Failures)
                std::fprintf(stderr, "%s\n", f.toUtf8().constData());
    }
    model_->reset();
    reparse();
    updateUndoButton();
    return true;
}

void TRenamerForm::updateUndoButton()
{
    TJournal journal;
    // The journal is loaded last, after the cheap tests, so no file is read in a composer or
    // during a run. Its content is not used; that it can be loaded is the answer.
    UndoLastRunBtn->setEnabled(mode_ == rmRenamer && !running_ && TRenameJournal::Load(TRenameJournal::DefaultPath(), journal));
}

void TRenamerForm::offerKilledRunUndo()
{
    TJournal journal;
    // A finished journal is no reason to ask; the undo button remains for it.
    if (!TRenameJournal::Load(TRenameJournal::DefaultPath(), journal) || journal.Finished)
        return;
    if (prompter_->Ask(TPromptKind::Confirm, QStringLiteral("Please confirm"),
                       TranslateText(QStringLiteral("The last renaming run did not end (%1 file(s) recorded). Give "
                                                    "its files their old names back?"))
                           .arg(journal.Entries.size()),
                       mbYes | mbNo)
        == mrYes)
        UndoLastRun(false);
}

// ---- Composer and job ---------------------------------------------------------------

TComposeResult ComposeExpression(QWidget* owner, int mode, const QString& expression, TBatchFileArray& files,
                                 const QStringList& namedValues, bool reorderAllowed, bool ownRun)
{
    // A request for the renamer is turned into the plain composer. In the renamer mode OK would
    // rename files, and the destructor would free the list.
    TRenamerForm form(owner, mode == rmRenamer ? rmComposer : mode);
    form.ReorderAllowed = reorderAllowed;
    // Set before the two calls below, as both parse and need the names to recognize named-value
    // tags.
    form.NamedValues = namedValues;
    form.SetExpression(expression);
    form.SetFiles(files);
    // Shown before exec so that the window exists when the driver is attached to it.
    if (ownRun) {
        form.show();
        TWindowDriver::Drive(&form);
    }
    TComposeResult result;
    result.Accepted = form.exec() == QDialog::Accepted;
    // After Cancel the result keeps its defaults and the caller's files stay as they were. The
    // list is copied back only when its order changed.
    if (result.Accepted) {
        result.Expression = form.Expression();
        result.OrderChanged = form.OrderChanged;
        if (form.OrderChanged)
            files = form.BatchFiles();
    }
    return result;
}

// Registers the composer as the editor for bookmark names, so that the options form needs no
// knowledge of this window.
void InstallExpressionComposer()
{
    TOperationsOptionsForm::SetBookmarkNameEditor(
        [](QWidget* owner, QString& expression, const TBatchFileArray& files, int) {
            // The editor gets the files as const, so the composer works on a copy, and a change of
            // order in it is dropped. The expression is written back only after OK.
            TBatchFileArray samples = files;
            const TComposeResult r = ComposeExpression(owner, rmComposerWithResult, expression, samples);
            if (r.Accepted)
                expression = r.Expression;
            return r.Accepted;
        });
}

// Returns the exit code of the job. Without RunDirectly the configuration's expression is not
// applied, and showing the window loads the last-used one instead.
int RunRenamerJob(TRenamerCfg& cfg, TBatchFileArray& files, int icon)
{
    auto form = std::make_unique<TRenamerForm>();
    form->setProperty("IconNumber", icon);
    if (cfg.RunDirectly)
        form->ApplyConfig(cfg, files);
    else
        form->SetFiles(files);
    if (cfg.RunDirectly && !cfg.ShowErrors) {
        // A job without a window: no question, the run log on standard error.
        form->RunBatch();
        // Files skipped for a name of separators alone count as not done, so the job returns 1 for
        // them as well as for failures. Unchanged names do not count.
        const int failed = form->FailedCount() + form->SkippedCount();
        if (!form->ErrorLog().isEmpty())
            TWindowDriver::ReportRunLog(form->ErrorLog().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts));
        return failed == 0 ? 0 : 1;
    }
    // The window is run with a check for failed files that is asked while the form still exists;
    // the form is released when this function returns.
    return ExecToolWindow(form.get(), [&form] { return form->FailedCount() > 0; });
}

} // namespace renamer
} // namespace tessivo
