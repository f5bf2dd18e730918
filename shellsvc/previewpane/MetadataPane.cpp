/*
 * Shows a file's properties in an editable list, collects the edits and writes them back to the
 * file. LoadMetadata fills m_rows and the tree in step, so one row number serves both. The
 * delegate hands an edited text to MetadataVSTNewText, which converts it and puts it into the
 * temporary store m_pendingChanges; the file stays untouched until SaveMetadataBtnClick writes the
 * values, renames the file and loads the list again. The panel holding the list sits below the
 * document or in a window of its own, and the capture assistant feeds its texts through the same
 * path as typing.
 */
#include "shellsvc/previewpane/MetadataPane.h"

#include "core/base/Messages.h"
#include "core/files/SafeOutput.h"
#include "core/shell/ShellFunctions.h"
#include "core/ui/Prompter.h"
#include "core/ui/WindowDriver.h"
#include "platform/propsys/PropSys.h"
#include "reader/form/ReaderForm.h"
#include "reader/hosts/HostPreview.h"
#include "reader/hosts/ViewerHosts.h"
#include "shell/props/FilePropertyStore.h"
#include "shellsvc/previewpane/PreviewPaneForm.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QSplitter>
#include <QStyle>
#include <QThread>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>

namespace tessivo::shellsvc {

using platform::com::ComPtr;
using platform::fromWide;

namespace {

QString paneTr(const char* text)
{
    return TranslateText(QString::fromUtf8(text));
}

// The pointer borrows the string's buffer: it is good while s lives unchanged, and for a temporary
// until the end of the full expression.
LPCWSTR paneWide(const QString& s)
{
    return reinterpret_cast<LPCWSTR>(s.utf16());
}

// A CoTaskMemAlloc text as QString, freed.
QString paneTakeText(LPWSTR text)
{
    const QString s = fromWide(text);
    CoTaskMemFree(text);
    return s;
}

// Clears its value on leaving the scope, early returns included. The zeroed start is an empty
// variant, which may be cleared without having been filled. Do not copy the struct: both copies
// would free the same contents.
struct PanePropVariant {
    PROPVARIANT v{};
    ~PanePropVariant() { PropVariantClear(&v); }
};

const PROPERTYKEY& paneFileNameKey()
{
    // Looked up on first use and kept for the run; the initialisation of a local static is
    // thread-safe.
    static const PROPERTYKEY key = [] {
        PROPERTYKEY k{};
        PSGetPropertyKeyFromName(u"System.FileName", &k);
        return k;
    }();
    return key;
}

// Null means that no assistant is available, and OpenCaptureAssistant then does nothing.
std::atomic<TCaptureAssistantFactory> g_assistantFactory{nullptr};

// Kinds of enumeration entries.
constexpr DWORD kEnumDiscrete = 0;
// A range entry is offered through its set value; a default entry adds no choice and only supplies
// the text for an empty value.
constexpr DWORD kEnumRange = 1;
constexpr DWORD kEnumDefault = 2;

} // namespace

// ---------------------------------------------------------------- row data and texts

TMetadtaPropertyData::~TMetadtaPropertyData()
{
    // The choices hold plain PROPVARIANTs that AddPropertyRow moved into the list, so the row is
    // their owner and frees them here.
    if (Choices)
        for (TPropertyChoice& c : *Choices)
            PropVariantClear(&c.Value);
}

QString RemoveDirectionMarks(QString text)
{
    // These characters are invisible, but a date text that contains them would not match the
    // locale's format in TryStrToDateTimeW.
    static const char16_t marks[] = {0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E};
    for (char16_t m : marks)
        text.remove(QChar(m));
    return text;
}

QString FullYearDateFormat()
{
    QString f = QLocale().dateFormat(QLocale::ShortFormat);
    // The check keeps a format that already has four letters from growing to eight. "dd.MM.yy"
    // becomes "dd.MM.yyyy".
    if (!f.contains(QLatin1String("yyyy")))
        f.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return f;
}

// Reads a typed date in the locale's own formats. Three date formats are tried, each with the
// short time, the long time and no time, and the first match wins; a text without a time means
// midnight. When nothing matches, local keeps its old value.
bool TryStrToDateTimeW(const QString& input, QDateTime& local)
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        return false;
    const QLocale locale;
    const QString shortDate = locale.dateFormat(QLocale::ShortFormat);
    const QString longDate = locale.dateFormat(QLocale::LongFormat);
    const QString fullDate = FullYearDateFormat();
    const QString shortTime = locale.timeFormat(QLocale::ShortFormat);
    const QString longTime = locale.timeFormat(QLocale::LongFormat);
    // Full years first: a two-digit year format would read "2024" wrongly or
    // not at all, a four-digit one reads "24" as the year 24.
    const bool twoDigitYear = !shortDate.contains(QLatin1String("yyyy"));
    const QStringList dates{fullDate, shortDate, longDate};
    for (const QString& dateFormat : dates) {
        for (const QString& timeFormat : {shortTime, longTime, QString()}) {
            const QString format = timeFormat.isEmpty() ? dateFormat : dateFormat + u' ' + timeFormat;
            QDateTime dt = locale.toDateTime(text, format);
            if (!dt.isValid())
                continue;
            // Only a match on the short format with a two-digit year is shifted; a year typed in
            // full stays as it is.
            if (dateFormat == shortDate && twoDigitYear && dateFormat != fullDate) {
                // Qt reads a two-digit year in the 1900s: the nearest
                // century to now is meant.
                const int thisYear = QDate::currentDate().year();
                int year = dt.date().year();
                // Years up to twenty ahead of now count as this century. In 2030 the limit is
                // 2050: "49" is read as 1949 and moves to 2049, while "51" stays 1951, since 2051
                // is past the limit.
                while (year + 100 <= thisYear + 20)
                    year += 100;
                dt.setDate(QDate(year, dt.date().month(), dt.date().day()));
            }
            local = QDateTime(dt.date(), dt.time(), Qt::LocalTime);
            return local.isValid();
        }
    }
    return false;
}

// A form that does not depend on the locale, used by MetadataVSTNewText for values on their way
// into the property store. 5 March 2024, 07:08:09.010 UTC gives "2024/03/05:07:08:09.010".
QString SystemTimeToPropText(const QDateTime& utcIn)
{
    const QDateTime utc = utcIn.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QString::asprintf("%.4d/%.2d/%.2d:%.2d:%.2d:%.2d.%.3d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second(), t.msec());
}

void SetCaptureAssistantFactory(TCaptureAssistantFactory factory)
{
    g_assistantFactory = factory;
}

TCaptureAssistantFactory CaptureAssistantFactory()
{
    return g_assistantFactory;
}

// ---------------------------------------------------------------- date and time editor

TDateTimePickerEx::TDateTimePickerEx(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DateTimePickerEx"));
    DatePicker = new QDateEdit(this);
    DatePicker->setObjectName(QStringLiteral("DatePicker"));
    DatePicker->setDisplayFormat(FullYearDateFormat());
    DatePicker->setCalendarPopup(true);
    TimePicker = new QTimeEdit(this);
    TimePicker->setObjectName(QStringLiteral("TimePicker"));
    TimePicker->setDisplayFormat(QLocale().timeFormat(QLocale::ShortFormat));
    // The calendar is made before the parts are watched: asking for it
    // later would make it inside the watch.
    m_calendar = DatePicker->calendarWidget();
    if (m_calendar)
        m_calendar->installEventFilter(this);
    DatePicker->installEventFilter(this);
    TimePicker->installEventFilter(this);
    // The view gives the focus to the whole editor, which has no input of its own, so the date
    // part takes it.
    setFocusProxy(DatePicker);
    const QSize part = TimePicker->sizeHint();
    resize(part.width() * 2, part.height());
}

void TDateTimePickerEx::SetDateTime(const QDateTime& local)
{
    DatePicker->setDate(local.date());
    TimePicker->setTime(local.time());
}

QString TDateTimePickerEx::Text() const
{
    // Date, one space, time: the shape that TryStrToDateTimeW builds its formats in. Both parts
    // use formats from its list, the date with the full year.
    QString text = DatePicker->text();
    const QString time = TimePicker->text();
    if (!time.isEmpty())
        text += u' ' + time;
    return text;
}

bool TDateTimePickerEx::IsPartFocused() const
{
    return DatePicker->hasFocus() || TimePicker->hasFocus();
}

void TDateTimePickerEx::resizeEvent(QResizeEvent*)
{
    const QRect r = contentsRect();
    DatePicker->setGeometry(r.left(), r.top(), r.width() / 2, r.height());
    TimePicker->setGeometry(r.left() + r.width() / 2, r.top(), width() / 2, r.height());
}

bool TDateTimePickerEx::eventFilter(QObject* watched, QEvent* event)
{
    // Remembers that the calendar was opened until the next key release. The delegate uses it to
    // tell an Escape that closed the calendar from one that cancels the edit.
    if (m_calendar && watched == m_calendar.data() && event->type() == QEvent::Show)
        CalendarShown = true;
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- edit link

TPropertyEditLink::TPropertyEditLink(TPreviewPaneForm* form) : QStyledItemDelegate(form), m_form(form) {}

// Returning null refuses the edit. The value column is the editable one, and MetadataVSTEditing
// has the last word on the row; it also checks the row number before the row is used below.
QWidget* TPropertyEditLink::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const int row = index.row();
    if (index.column() != 1 || !m_form->MetadataVSTEditing(row))
        return nullptr;
    const TMetadtaPropertyData& data = *m_form->MetadataRows()[size_t(row)];
    // Reset for the new editor, or a choice made in an earlier list would count for this one.
    m_choiceMade = false;
    QWidget* editor = nullptr;
    switch (data.Kind) {
    case 0: {
        auto* edit = new QLineEdit(parent);
        edit->setObjectName(QStringLiteral("PropertyTextEditor"));
        editor = edit;
        break;
    }
    case 1: {
        auto* picker = new TDateTimePickerEx(parent);
        // Keys and focus changes reach the two inner editors and not the picker around them, so
        // the filter has to watch both. The cast is needed because createEditor is const.
        picker->DatePicker->installEventFilter(const_cast<TPropertyEditLink*>(this));
        picker->TimePicker->installEventFilter(const_cast<TPropertyEditLink*>(this));
        editor = picker;
        break;
    }
    case 2: {
        auto* combo = new QComboBox(parent);
        combo->setObjectName(QStringLiteral("PropertyChoiceEditor"));
        combo->setEditable(false);
        // activated comes from the user's choice alone; setCurrentIndex in setEditorData does not
        // emit it.
        connect(combo, qOverload<int>(&QComboBox::activated), this, [this] { m_choiceMade = true; });
        editor = combo;
        break;
    }
    default:
        return nullptr;
    }
    m_editor = editor;
    return editor;
}

void TPropertyEditLink::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const int row = index.row();
    if (row < 0 || size_t(row) >= m_form->MetadataRows().size())
        return;
    const TMetadtaPropertyData& data = *m_form->MetadataRows()[size_t(row)];
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        edit->setText(data.Value);
    } else if (auto* picker = qobject_cast<TDateTimePickerEx*>(editor)) {
        QDateTime local;
        if (TryStrToDateTimeW(data.Value, local))
            picker->SetDateTime(local);
        else
            picker->SetDateTime(QDateTime::currentDateTime());
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // The view may ask for the data again while the editor is open, so the list is filled
        // once. The text for "no value" goes first, at index 0.
        if (combo->count() == 0) {
            QStringList items{data.EmptyText};
            if (data.Choices)
                for (const TPropertyChoice& c : *data.Choices)
                    items << c.Text;
            combo->addItems(items);
        }
        const int at = combo->findText(data.Value, Qt::MatchExactly);
        // findText gives -1 for a value that is not in the list; the maximum turns that into 0,
        // the empty entry.
        combo->setCurrentIndex(std::max(0, at));
    }
}

QString TPropertyEditLink::EditorText(QWidget* editor)
{
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        return combo->currentText();
    if (auto* picker = qobject_cast<TDateTimePickerEx*>(editor))
        return picker->Text();
    if (auto* edit = qobject_cast<QLineEdit*>(editor))
        return edit->text();
    return {};
}

void TPropertyEditLink::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const
{
    const int row = index.row();
    if (row < 0 || size_t(row) >= m_form->MetadataRows().size())
        return;
    // A list counts only when the user picked from it. It shows the empty entry for a value it
    // does not know, so comparing texts would clear such a property when the editor is merely
    // closed. The other editors count when their text differs from the row's value.
    const bool combo = qobject_cast<QComboBox*>(editor) != nullptr;
    const QString text = EditorText(editor);
    // The pane, not the model, takes the text: it becomes a pending value.
    if ((!combo && text != m_form->MetadataRows()[size_t(row)]->Value) || (combo && m_choiceMade))
        m_form->MetadataVSTNewText(row, 1, text);
}

void TPropertyEditLink::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const
{
    QRect r = option.rect;
    // The editor reaches the right edge of the column being edited.
    if (auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) {
        // The right edge of a QRect is inclusive, hence the -1: a column at 100 that is 50 wide
        // ends at 149.
        if (auto* tree = qobject_cast<const QTreeView*>(view))
            r.setRight(tree->columnViewportPosition(index.column()) + tree->columnWidth(index.column()) - 1);
    }
    // These two editors may need more height than a text row gives them.
    if (qobject_cast<TDateTimePickerEx*>(editor) || qobject_cast<QComboBox*>(editor))
        r.setHeight(std::max(r.height(), editor->sizeHint().height()));
    editor->setGeometry(r);
}

// Climbs from a widget to the open editor that contains it. Null means that the widget lies
// outside the editor, or that no editor is open.
QWidget* TPropertyEditLink::editorOf(QObject* watched) const
{
    auto* w = qobject_cast<QWidget*>(watched);
    while (w && w != m_editor.data())
        w = w->parentWidget();
    return w;
}

// Takes over the keys and focus changes of the open editor. The view knows the outer editor alone,
// so commitData and closeEditor must be given that one even when the event came from a part of the
// date editor. Returning true keeps the event from its widget.
bool TPropertyEditLink::eventFilter(QObject* watched, QEvent* event)
{
    QWidget* editor = editorOf(watched);
    if (editor && editor != watched && event->type() == QEvent::FocusOut) {
        // A part of the date editor: the edit ends only when the focus
        // leaves the whole editor (its other part and calendar keep it).
        const auto* focus = static_cast<QFocusEvent*>(event);
        if (focus->reason() != Qt::PopupFocusReason && editorOf(QApplication::focusWidget()) != editor) {
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
        // The part still has to see its own loss of focus, to redraw itself and hide its cursor.
        return false;
    }
    if (!editor || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)) {
        // The base class takes the watched widget for the editor itself, so events of an inner
        // part must not reach it.
        if (editor && editor != watched)
            return false;
        return QStyledItemDelegate::eventFilter(watched, event);
    }
    auto* key = static_cast<QKeyEvent*>(event);
    auto* picker = qobject_cast<TDateTimePickerEx*>(editor);
    if (event->type() == QEvent::KeyRelease) {
        bool used = false;
        // Escape cancels on release, not on press. The press may just have closed the calendar,
        // and CalendarShown tells that case apart; the flag is then cleared below, so a second
        // Escape ends the edit.
        if (key->key() == Qt::Key_Escape && !(picker && picker->CalendarShown)) {
            emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
            m_form->MetadataVST->setFocus();
            used = true;
        }
        if (picker)
            picker->CalendarShown = false;
        return used;
    }
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // With the list open, Enter belongs to the list and picks the highlighted entry.
        if (auto* combo = qobject_cast<QComboBox*>(editor); combo && combo->view()->isVisible())
            return false;
        // The commit has to come first: it reads the text from the editor, which the view gives up
        // on closing.
        emit commitData(editor);
        emit closeEditor(editor, QAbstractItemDelegate::NoHint);
        m_form->MetadataVST->setFocus();
        return true;
    // Swallowed, as the base class would close the editor on the press; the release above does the
    // work.
    case Qt::Key_Escape:
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        // The date editor's parts step their field; an open list moves its choice.
        if (picker)
            return false;
        if (auto* combo = qobject_cast<QComboBox*>(editor); combo && combo->view()->isVisible())
            return false;
        TMetadataTree* tree = m_form->MetadataVST;
        // Up on the first row gives -1 and Down on the last gives the row count. Both fail the
        // range check below, so the edit ends and the current row stays.
        const int row = tree->currentIndex().row() + (key->key() == Qt::Key_Down ? 1 : -1);
        emit commitData(editor);
        emit closeEditor(editor, QAbstractItemDelegate::NoHint);
        tree->setFocus();
        if (row >= 0 && row < tree->topLevelItemCount())
            tree->setCurrentItem(tree->topLevelItem(row), 1);
        return true;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------- list

TMetadataTree::TMetadataTree(TPreviewPaneForm* form, QWidget* parent) : QTreeWidget(parent), m_form(form) {}

// Describes the list for the window driver. A row whose property has no description keeps an empty
// name. The visible save bar stands for unsaved changes, as it does in FormKeyDown.
QJsonObject TMetadataTree::DrivenState() const
{
    QJsonArray rows;
    for (const auto& r : m_form->MetadataRows()) {
        ComPtr<IPropertyDescription> d;
        QString name;
        LPWSTR canonical = nullptr;
        if (SUCCEEDED(PSGetPropertyDescription(r->Key, IPropertyDescription::iid, d.putVoid()))
            && SUCCEEDED(d->GetCanonicalName(&canonical)))
            name = paneTakeText(canonical);
        rows.append(QJsonObject{{QStringLiteral("name"), name},
                                {QStringLiteral("caption"), r->Caption},
                                {QStringLiteral("value"), r->Value},
                                {QStringLiteral("kind"), int(r->Kind)},
                                {QStringLiteral("readOnly"), r->ReadOnly}});
    }
    return QJsonObject{{QStringLiteral("rows"), rows},
                       {QStringLiteral("warning"), m_form->WarningShown() ? m_form->WarningText() : QString()},
                       {QStringLiteral("pending"), m_form->MetadataOptToolBar->isVisibleTo(m_form->MetadataPanel)}};
}

bool TMetadataTree::SetDrivenValue(const QJsonValue&, QString& error)
{
    error = QStringLiteral("the cells of MetadataVST are edited with an \"edit\" step");
    return false;
}

void TMetadataTree::CancelEdit()
{
    if (!IsEditing())
        return;
    // Closed without commitData, so setModelData is not called and the typed text is dropped.
    if (QWidget* editor = indexWidget(currentIndex()))
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

int TMetadataTree::TotalRowHeight() const
{
    int total = 0;
    // The larger of the two heights counts, so a panel sized from the sum is not too low for
    // either.
    for (int i = 0; i < topLevelItemCount(); ++i)
        total += std::max(rowHeight(indexFromItem(topLevelItem(i))), sizeHintForRow(i));
    return total;
}

// ---------------------------------------------------------------- warning bar

TWarningBar::TWarningBar(QWidget* parent) : QWidget(parent)
{
    // Without tracking, move events arrive only while a button is held, and the close square would
    // not light up under the pointer.
    setMouseTracking(true);
    setAutoFillBackground(false);
}

QRect TWarningBar::CloseRect() const
{
    // The square leaves two pixels free at the right edge. In a bar 200 wide it covers 178 to 197;
    // paintEvent ends the text 24 pixels before the edge, at 176, so the two do not touch.
    return QRect(width() - 22, 0, 20, 20);
}

QSize TWarningBar::sizeHint() const
{
    const int icon = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    // The 20 keeps room for the close square. A small icon of 16 gives the same height with its
    // margin of 4; a larger icon makes the bar taller.
    return QSize(200, std::max(icon + 4, 20));
}

void TWarningBar::paintEvent(QPaintEvent*)
{
    if (m_icon.isNull())
        m_icon = style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this);
    QPainter p(this);
    p.fillRect(rect(), QApplication::palette().color(QPalette::ToolTipBase));
    const int iconSize = height() - 4;
    m_icon.paint(&p, QRect(3, 2, iconSize, iconSize));
    p.setPen(QApplication::palette().color(QPalette::ToolTipText));
    const QRect textRect(3 + iconSize + 3, 0, width() - (3 + iconSize + 3) - 24, height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
               fontMetrics().elidedText(Text, Qt::ElideRight, textRect.width()));
    const QIcon close = style()->standardIcon(QStyle::SP_TitleBarCloseButton, nullptr, this);
    const QRect square = CloseRect();
    if (CloseHot)
        p.fillRect(square, QApplication::palette().color(QPalette::Highlight));
    close.paint(&p, square.adjusted(2, 2, -2, -2), Qt::AlignCenter, CloseHot ? QIcon::Active : QIcon::Normal);
}

void TWarningBar::mouseMoveEvent(QMouseEvent* event)
{
    // The mouse is grabbed while the pointer is on the square, so that a move off the bar still
    // arrives here and ends the highlight. Each change of CloseHot needs its matching grab or
    // release.
    const bool hot = CloseRect().contains(event->position().toPoint());
    if (hot != CloseHot) {
        CloseHot = hot;
        if (hot)
            grabMouse();
        else
            releaseMouse();
        update();
    }
}

void TWarningBar::leaveEvent(QEvent*)
{
    // The pointer can leave without a last move event; the grab must end here too.
    if (CloseHot) {
        CloseHot = false;
        releaseMouse();
        update();
    }
}

void TWarningBar::mouseReleaseEvent(QMouseEvent*)
{
    // Flag and grab are cleared before hiding, so the bar neither holds the mouse while hidden nor
    // comes back highlighted. Once it is hidden, MetadataVSTEditing no longer sees a warning that
    // blocks editing.
    if (!CloseHot)
        return;
    CloseHot = false;
    releaseMouse();
    hide();
}

// ---------------------------------------------------------------- separate window

TMetadataPanelForm::TMetadataPanelForm(TPreviewPaneForm* owner)
    : QWidget(owner, Qt::Tool), m_owner(owner)
{
    setObjectName(QStringLiteral("MetadataPanelForm"));
    setAttribute(Qt::WA_DeleteOnClose, true);
    setWindowTitle(paneTr("Metadata"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void TMetadataPanelForm::closeEvent(QCloseEvent* event)
{
    // The owner takes the panel back here. The window deletes itself after closing, and a panel
    // still inside would go with it.
    m_owner->MetadataWindowClose(this);
    QWidget::closeEvent(event);
}

void TMetadataPanelForm::keyPressEvent(QKeyEvent* event)
{
    // The form sees the key first, so Enter and Escape save and cancel in the window as they do in
    // the docked panel.
    if (!m_owner->FormKeyDown(event))
        QWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------- the pane's operations

void TPreviewPaneForm::LoadMetadata()
{
    // 8 (first): an edit in progress ends without its text.
    MetadataVST->CancelEdit();
    // 1.
    MetadataVST->clear();
    // Rows and tree items are cleared together because they share their numbering. Dropping the
    // pending store throws unsaved edits away, and CancelMetadataChangesClick relies on that.
    m_rows.clear();
    m_pendingChanges.reset();
    m_capabilities.reset();
    MetadataOptToolBar->hide();
    m_metadataFileName = m_sourceFileName;
    // 2. A stream preview has no file name, and the file manager's focused
    // file cannot be asked for here: the lookup finds nothing.
    // 3.
    ComPtr<IPropertyStore> store;
    if (!m_metadataFileName.isEmpty()
        && SUCCEEDED(DynSHGetPropertyStoreFromParsingName(m_metadataFileName, nullptr, GPS_DEFAULT,
                                                          IPropertyStore::iid, store.putVoid()))
        && store) {
        // Held for AddPropertyRow, which asks it whether a property can be written; released
        // further down.
        m_capabilities = store.as<IPropertyStoreCapabilities>();
        // 4.
        if (RenameFromMetadataPane->isChecked()) {
            // With the rename option on, the file name gets the first row, ahead of the listed
            // properties.
            PanePropVariant v;
            if (SUCCEEDED(store->GetValue(paneFileNameKey(), &v.v)))
                AddPropertyRow(paneFileNameKey(), v.v);
        }
        // 5.
        PROPERTYKEY listKey{};
        // The file's own PreviewDetails property names the properties to show, and the rows follow
        // the order of that list.
        if (SUCCEEDED(PSGetPropertyKeyFromName(u"System.PropList.PreviewDetails", &listKey))) {
            PanePropVariant listValue;
            if (SUCCEEDED(store->GetValue(listKey, &listValue.v))) {
                const QString text = fromWide(PropVariantToStringWithDefault(listValue.v, u""));
                ComPtr<IPropertyDescriptionList> list;
                UINT count = 0;
                if (!text.isEmpty()
                    && SUCCEEDED(PSGetPropertyDescriptionListFromString(paneWide(text), IPropertyDescriptionList::iid,
                                                                        list.putVoid()))
                    && SUCCEEDED(list->GetCount(&count))) {
                    for (UINT i = 0; i < count; ++i) {
                        ComPtr<IPropertyDescription> d;
                        PROPERTYKEY key{};
                        // A property that cannot be resolved is skipped by itself; the rest of the
                        // list still loads.
                        if (FAILED(list->GetAt(i, IPropertyDescription::iid, d.putVoid()))
                            || FAILED(d->GetPropertyKey(&key)))
                            continue;
                        PanePropVariant v;
                        if (SUCCEEDED(store->GetValue(key, &v.v)))
                            AddPropertyRow(key, v.v);
                    }
                }
            }
        }
    }
    // 6.
    MetadataVST->resizeColumnToContents(0);
    if (!m_rows.empty()) {
        // Resized only while the panel is open below the document. The present height is the upper
        // limit, so a short list shrinks the panel and a long one does not enlarge it.
        if (MetadataPanel->height() > 1 && !m_metadataWindow)
            fitMetadataPanel(std::min(metadataContentHeight(), m_metadataPanelHeight));
        // A temporary store takes the edits without touching the file. If it cannot be made,
        // m_pendingChanges stays empty and MetadataVSTNewText ignores new texts.
        DynSHGetPropertyStoreFromParsingName(m_metadataFileName, nullptr, GPS_TEMPORARY, IPropertyStore::iid,
                                             m_pendingChanges.putVoid());
    }
    // The read store is asked once per load; it does not outlive it.
    m_capabilities.reset();
    // 7.
    m_warningBlocksEditing = true;
    if (m_metadataFileName.isEmpty() || m_metadataFileName != m_sourceFileName)
        ShowWarning(m_rows.empty() ? paneTr("Unable to read the metadata. Please reload the previewer.")
                                   : paneTr("Can't edit. Reload the previewer to enable edition."));
    else if (m_rows.empty() && !m_metadataFileName.isEmpty() && !store)
        ShowWarning(paneTr("Unable to read the metadata. Please reload the previewer."));
    else
        HideWarning();
    // 8.
    if (MetadataCaptureAssistant->isChecked())
        OpenCaptureAssistant();
}

// Adds one row to m_rows and to the tree, or leaves both alone and returns false when the property
// has no description, is a group, lacks a display name or cannot be formatted. The value is only
// read; the caller still frees it.
bool TPreviewPaneForm::AddPropertyRow(const PROPERTYKEY& key, const PROPVARIANT& value)
{
    // 1.
    ComPtr<IPropertyDescription> d;
    if (FAILED(PSGetPropertyDescription(key, IPropertyDescription::iid, d.putVoid())) || !d)
        return false;
    PROPDESC_TYPE_FLAGS flags{};
    // Groups are headings in a property list and have no value of their own.
    if (FAILED(d->GetTypeFlags(PDTF_ISINNATE | PDTF_ISGROUP, &flags)) || (flags & PDTF_ISGROUP))
        return false;
    LPWSTR name = nullptr;
    if (FAILED(d->GetDisplayName(&name)))
        return false;
    const QString caption = paneTakeText(name);
    LPWSTR shown = nullptr;
    if (FAILED(d->FormatForDisplay(value, PDFF_DEFAULT, &shown)))
        return false;
    // 2.
    auto row = std::make_unique<TMetadtaPropertyData>();
    // Without the marks, a date shown here can be parsed again when its editor opens.
    row->Value = RemoveDirectionMarks(paneTakeText(shown));
    row->Caption = caption;
    row->Key = key;
    // 3.
    PROPDESC_DISPLAYTYPE displayType = PDDT_STRING;
    // On failure the type stays a string, so the row is given neither the date editor nor the
    // list. Kind decides in createEditor: 0 is a text field, 1 the date and time editor, 2 a list.
    d->GetDisplayType(&displayType);
    if (displayType == PDDT_DATETIME) {
        row->Kind = 1;
    } else if (displayType == PDDT_BOOLEAN || displayType == PDDT_ENUMERATED) {
        ComPtr<IPropertyEnumTypeList> list;
        UINT count = 0;
        if (SUCCEEDED(d->GetEnumTypeList(IPropertyEnumTypeList::iid, list.putVoid())) && list
            && SUCCEEDED(list->GetCount(&count))) {
            row->Kind = 2;
            row->Choices = std::make_unique<std::vector<TPropertyChoice>>();
            // The display text of an empty value becomes the entry for "no value". A default entry
            // in the enumeration replaces it in the loop below.
            PROPVARIANT empty{};
            LPWSTR emptyText = nullptr;
            if (SUCCEEDED(d->FormatForDisplay(empty, PDFF_DEFAULT, &emptyText)))
                row->EmptyText = paneTakeText(emptyText);
            for (UINT i = 0; i < count; ++i) {
                ComPtr<IPropertyEnumType> e;
                DWORD kind = 0;
                if (FAILED(list->GetAt(i, IPropertyEnumType::iid, e.putVoid())) || FAILED(e->GetEnumType(&kind)))
                    continue;
                LPWSTR text = nullptr;
                // A default entry has no value to store, so it lends its text and is not added to
                // the choices.
                if (kind == kEnumDefault) {
                    if (SUCCEEDED(e->GetDisplayText(&text)))
                        row->EmptyText = paneTakeText(text);
                    continue;
                }
                if (kind != kEnumDiscrete && kind != kEnumRange)
                    continue;
                TPropertyChoice choice;
                const HRESULT got = kind == kEnumDiscrete ? e->GetValue(&choice.Value)
                                                              : e->GetRangeSetValue(&choice.Value);
                if (FAILED(got))
                    continue;
                if (FAILED(e->GetDisplayText(&text))) {
                    // The value has not reached the row's list yet, so the row's destructor would
                    // not free it.
                    PropVariantClear(&choice.Value);
                    continue;
                }
                choice.Text = paneTakeText(text);
                row->Choices->push_back(choice);
            }
        }
    }
    // 4.
    LPWSTR canonical = nullptr;
    QString canonicalName;
    if (SUCCEEDED(d->GetCanonicalName(&canonical)))
        canonicalName = paneTakeText(canonical);
    // The name is tested before the innate flag because it is changed by renaming the file, not by
    // writing a property. Other innate properties are computed from the file and stay read-only;
    // for the rest the store is asked.
    if (canonicalName == QLatin1String("System.FileName"))
        row->ReadOnly = false;
    else if (flags & PDTF_ISINNATE)
        row->ReadOnly = true;
    else if (m_capabilities)
        row->ReadOnly = m_capabilities->IsPropertyWritable(key) != S_OK;

    // The item goes to the end of the tree and the row to the end of m_rows, with no return in
    // between. This keeps their numbers equal.
    auto* item = new QTreeWidgetItem(MetadataVST, QStringList{row->Caption + u':', row->Value});
    Qt::ItemFlags itemFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (!row->ReadOnly)
        itemFlags |= Qt::ItemIsEditable;
    item->setFlags(itemFlags);
    if (row->ReadOnly)
        item->setForeground(1, MetadataVST->palette().brush(QPalette::Disabled, QPalette::Text));
    m_rows.push_back(std::move(row));
    return true;
}

bool TPreviewPaneForm::MetadataVSTEditing(int row) const
{
    // A warning about a failed save or a refused text leaves the list
    // editable, so that the changes can be mended and saved again.
    return row >= 0 && size_t(row) < m_rows.size() && !(WarningShown() && m_warningBlocksEditing)
           && !m_rows[size_t(row)]->ReadOnly;
}

void TPreviewPaneForm::EditMetadataRow(int row)
{
    if (!MetadataVSTEditing(row))
        return;
    QTreeWidgetItem* item = MetadataVST->topLevelItem(row);
    if (!item)
        return;
    // The row must be current before its editor opens: CancelEdit and SaveMetadataBtnClick find an
    // open editor through the current index.
    if (MetadataVST->currentItem() != item)
        MetadataVST->setCurrentItem(item, 1);
    MetadataVST->editItem(item, 1);
}

// Takes a new text for a row: turns it into a value, brings it to the property's type, puts it
// into the pending store and shows what the store then holds. Typed texts and the capture
// assistant both come through here, and the file is not touched.
void TPreviewPaneForm::MetadataVSTNewText(int row, int column, const QString& text)
{
    if (column != 1 || !m_pendingChanges || row < 0 || size_t(row) >= m_rows.size())
        return;
    TMetadtaPropertyData& data = *m_rows[size_t(row)];
    PanePropVariant v;
    // A text the property cannot take is said, and changes nothing.
    const auto refuse = [&] {
        ShowWarning(paneTr("%1: \"%2\" does not fit the property.").arg(data.Caption, text));
        m_warningBlocksEditing = false;
    };
    // 1.
    switch (data.Kind) {
    case 1:
    case 0: {
        QString t = text;
        QDateTime local;
        // The user types local time and the property holds UTC: two hours ahead of UTC, 09:30 goes
        // in as 07:30. A date that cannot be read is passed on as typed and left to the conversion
        // below to take or refuse.
        if (data.Kind == 1 && TryStrToDateTimeW(RemoveDirectionMarks(text), local))
            t = SystemTimeToPropText(local.toUTC());
        if (FAILED(InitPropVariantFromString(paneWide(t), &v.v)))
            return refuse();
        break;
    }
    case 2: {
        // v stays an empty variant, which stores "no value" for the property.
        if (text == data.EmptyText)
            break;
        bool found = false;
        // Choices are found by their text, and the first match wins. The value is copied because v
        // frees its contents at the end while the row keeps its own.
        if (data.Choices)
            for (const TPropertyChoice& c : *data.Choices)
                if (c.Text == text) {
                    if (FAILED(PropVariantCopy(&v.v, &c.Value)))
                        return;
                    found = true;
                    break;
                }
        if (!found)
            return refuse();
        break;
    }
    default:
        return;
    }
    // 2.
    ComPtr<IPropertyDescription> d;
    const bool described = SUCCEEDED(PSGetPropertyDescription(data.Key, IPropertyDescription::iid, d.putVoid())) && d;
    // Texts arrive as strings; this turns them into the type the property stores, and a failure
    // means that the text does not fit.
    if (described && FAILED(d->CoerceToCanonicalValue(&v.v)))
        return refuse();
    // 3.
    if (FAILED(m_pendingChanges->SetValue(data.Key, v.v)))
        return refuse();
    // The value is read back, so the list shows what the store kept and not what was typed. It is
    // cleared first because GetValue overwrites v without freeing the old contents.
    PropVariantClear(&v.v);
    if (FAILED(m_pendingChanges->GetValue(data.Key, &v.v)))
        return;
    // 4.
    QString shown;
    if (described) {
        LPWSTR s = nullptr;
        if (FAILED(d->FormatForDisplay(v.v, PDFF_DEFAULT, &s)))
            return;
        shown = paneTakeText(s);
    } else {
        shown = fromWide(PropVariantToStringWithDefault(v.v, u""));
    }
    if (data.Kind == 1)
        shown = RemoveDirectionMarks(shown);
    // The save bar appears only when the shown text changes; its visibility is what FormKeyDown
    // takes as a sign of unsaved edits.
    if (shown != data.Value) {
        data.Value = shown;
        if (QTreeWidgetItem* item = MetadataVST->topLevelItem(row))
            item->setText(1, shown);
        MetadataOptToolBar->show();
    }
}

void TPreviewPaneForm::CancelMetadataChangesClick()
{
    // Loading again is the whole cancel: it drops the pending store and reads the file's present
    // values.
    LoadMetadata();
}

// One of the three viewers is in use at a time, so one branch is enough. SaveMetadataBtnClick
// shows the document again afterwards, also when the save has failed.
void TPreviewPaneForm::releaseViewerForSave()
{
    // Nothing may hold the file while it is replaced: the outside viewer
    // ends, the built-in reader closes the document, a handler unloads.
    if (m_outsideViewer) {
        m_outsideViewer.reset();
    } else if (m_builtinReader) {
        m_builtinReader->CloseDocument(true);
    } else if (m_handlerHost) {
        m_handlerHost->Unload();
    }
}

// Checks the new name, writes the other properties, then renames; the first error skips what
// follows and lands in m_lastSaveError and the warning bar. With nothing pending, it shows the
// document again, reloads an open list and returns true.
bool TPreviewPaneForm::SaveMetadataBtnClick()
{
    // An open editor hands over its text first, as leaving the cell does.
    if (QWidget* editor = MetadataVST->indexWidget(MetadataVST->currentIndex())) {
        // Taking the focus away makes the editor commit its text. The events are processed at
        // once, so that the text is in the pending store before that store is counted below.
        MetadataVST->setFocus();
        QCoreApplication::processEvents();
        (void)editor;
    }
    m_lastSaveError.clear();
    QString error;
    // 1.
    releaseViewerForSave();
    DWORD count = 0;
    if (m_pendingChanges && SUCCEEDED(m_pendingChanges->GetCount(&count)) && count > 0) {
        // 2.1 The new name, checked before anything is written.
        int operation = 0;
        QString target;
        unsigned moveFlags = 0;
        {
            PanePropVariant name;
            const QString text = SUCCEEDED(m_pendingChanges->GetValue(paneFileNameKey(), &name.v))
                                     ? fromWide(PropVariantToStringWithDefault(name.v, u""))
                                     : QString();
            if (!text.isEmpty()) {
                const QFileInfo source(m_metadataFileName);
                // A slash makes the text a path and the operation a move. For /a/f.pdf the text
                // "../b/x.pdf" leads to /b/x.pdf, while "x.pdf" is a rename inside /a.
                const bool hasFolder = text.contains(u'/');
                operation = hasFolder ? FO_MOVE : FO_RENAME;
                // A folder part is read from the file's own folder.
                target = QDir::cleanPath(QDir(source.absolutePath()).absoluteFilePath(text));
                // A name without a dot gets the file's old extension: "report" for a PDF becomes
                // "report.pdf". "v1.2" has a dot and is taken as it stands.
                const QString leaf = QFileInfo(target).fileName();
                if (!leaf.contains(u'.'))
                    target += u'.' + source.suffix();
                bool control = false;
                for (const QChar c : text)
                    control = control || c.category() == QChar::Other_Control;
                // The file's own name clears the target, which means no rename and no error.
                // exists() follows links, so isSymLink is needed to notice a link whose own target
                // is gone.
                if (control)
                    error = paneTr("The new name contains control characters.");
                else if (leaf.isEmpty() || leaf == QLatin1String(".") || leaf == QLatin1String(".."))
                    error = paneTr("The new name is not a file name.");
                else if (target == source.absoluteFilePath())
                    target.clear();
                else if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
                    error = paneTr("%1 already exists.").arg(target);
                // A rename stays in the file's folder, so only a move can lead to a folder that
                // does not exist. The user is asked before any property is written.
                if (error.isEmpty() && !target.isEmpty() && operation == FO_MOVE
                    && !QFileInfo(QFileInfo(target).absolutePath()).isDir()) {
                    const QString folder = QFileInfo(target).absolutePath();
                    const QString question = paneTr("The folder %1 does not exist. Do you want to create it?").arg(folder);
                    bool yes = false;
                    // A caller can set this function to answer in place of the dialog.
                    if (ConfirmMakeFolder) {
                        yes = ConfirmMakeFolder(question);
                    } else {
                        TPrompter prompter(this);
                        yes = prompter.Ask(TPromptKind::Confirm, paneTr("Please confirm"), question, mbYes | mbNo, mrNo)
                              == mrYes;
                    }
                    // The question has been answered here, so the move need not ask it again.
                    if (yes)
                        moveFlags |= FOF_NOCONFIRMMKDIR;
                    else
                        error = paneTr("The folder %1 was not created.").arg(folder);
                }
            }
        }
        // 2.2 Writing, every result checked.
        if (error.isEmpty()) {
            // The values are plain variants owned by this list and are freed one by one in the
            // loop that writes them. The file name is left out because the rename below carries it
            // out.
            std::vector<std::pair<PROPERTYKEY, PROPVARIANT>> values;
            for (DWORD i = 0; i < count; ++i) {
                PROPERTYKEY key{};
                PROPVARIANT v{};
                if (FAILED(m_pendingChanges->GetAt(i, &key)) || key == paneFileNameKey())
                    continue;
                if (FAILED(m_pendingChanges->GetValue(key, &v)))
                    continue;
                values.emplace_back(key, v);
            }
            if (!values.empty()) {
                ComPtr<IPropertyStore> store;
                HRESULT hr = E_FAIL;
                // At most three tries with half a second between them, so a file that stays busy
                // holds the window up for about a second.
                for (int attempt = 0; attempt < 3; ++attempt) {
                    hr = DynSHGetPropertyStoreFromParsingName(m_metadataFileName, nullptr, GPS_READWRITE,
                                                              IPropertyStore::iid, store.putVoid());
                    // A file that cannot be written stays so: only other
                    // failures are tried again.
                    if (SUCCEEDED(hr) || hr == STG_E_ACCESSDENIED || hr == E_ACCESSDENIED || hr == E_NOTIMPL
                        || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || attempt == 2)
                        break;
                    QThread::msleep(500);
                }
                if (FAILED(hr) || !store) {
                    error = hr == STG_E_ACCESSDENIED ? paneTr("The file is read-only.")
                            : hr == E_ACCESSDENIED ? paneTr("The file's folder is read-only.")
                            : hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? paneTr("The file no longer exists.")
                            : hr == kPropertyStoreLocked ? paneTr("Another program is writing the file.")
                                                                             : paneTr("The file's properties cannot be written.");
                }
                const auto failureOf = [&]() {
                    const auto failure = store.as<IPropertyStoreFailure>();
                    return failure ? failure->FailureText() : QString();
                };
                // After an error the loop goes on only to free the remaining values. The error
                // test has to stand before the store is used, as the store may be null when it
                // could not be opened.
                for (auto& [key, v] : values) {
                    if (error.isEmpty() && FAILED(store->SetValue(key, v))) {
                        QString caption;
                        for (const auto& r : m_rows)
                            if (r->Key == key)
                                caption = r->Caption;
                        error = paneTr("%1: %2").arg(caption, failureOf());
                    }
                    PropVariantClear(&v);
                }
                // SetValue changes the open store alone; Commit is the step that writes the file.
                if (error.isEmpty() && FAILED(store->Commit()))
                    error = failureOf();
            }
        }
        // 2.3 No rename follows a failed write.
        if (error.isEmpty() && !target.isEmpty()) {
            // The rename comes last because the store was opened under the old name. Both names
            // follow the file, so that the viewer and the list load it from its new place.
            QString why;
            if (MoveOrRenameFile(this, operation, m_metadataFileName, target, moveFlags, &why)) {
                m_sourceFileName = target;
                m_metadataFileName = target;
            } else {
                error = why;
            }
        }
    }
    // 3.
    if (error.isEmpty())
        m_pendingChanges.reset();
    // Runs after success and failure alike, since the viewer was released before the save.
    if (EnsureViewer())
        ShowDocument();
    if (error.isEmpty()) {
        if (MetadataPanel->height() > 1 || m_metadataWindow)
            LoadMetadata();
    } else {
        // The list is not loaded again here, as that would drop the pending edits. They stay, and
        // the flag keeps the list editable, so the user can correct them and save once more.
        m_lastSaveError = error;
        ShowWarning(paneTr("The changes were not saved: %1").arg(error));
        m_warningBlocksEditing = false;
    }
    if (TWindowDriver::Active())
        TWindowDriver::Report({{QStringLiteral("event"), QStringLiteral("metadatasaved")},
                               {QStringLiteral("path"), m_metadataFileName},
                               {QStringLiteral("result"), error.isEmpty()},
                               {QStringLiteral("error"), error}});
    return error.isEmpty();
}

// Shows the text but does not decide about editing; the caller sets m_warningBlocksEditing to suit
// the warning.
void TPreviewPaneForm::ShowWarning(const QString& text)
{
    m_warningText = text;
    WarningMsgPaintBox->Text = text;
    WarningMsgPaintBox->show();
    WarningMsgPaintBox->update();
}

void TPreviewPaneForm::HideWarning()
{
    WarningMsgPaintBox->hide();
}

bool TPreviewPaneForm::WarningShown() const
{
    // Asked relative to the panel, so the answer is the same while the panel or its window is
    // hidden.
    return WarningMsgPaintBox->isVisibleTo(MetadataPanel);
}

int TPreviewPaneForm::metadataContentHeight() const
{
    // The height at which the rows and the visible bars fit. Callers take the smaller of this and
    // the height they can allow.
    int h = MetadataVST->TotalRowHeight() + 10;
    if (WarningShown())
        h += WarningMsgPaintBox->sizeHint().height();
    if (MetadataOptToolBar->isVisibleTo(MetadataPanel))
        h += MetadataOptToolBar->sizeHint().height();
    return h;
}

void TPreviewPaneForm::fitMetadataPanel(int height)
{
    SetMetadataPanelHeight(height);
}

int TPreviewPaneForm::MetadataPanelCanResize(int newHeight)
{
    // LoadMetadata, called below, may fit the panel and come back here; the flag ends that circle
    // by keeping the present height.
    if (m_inPanelResize)
        return m_metadataPanelHeight;
    m_inPanelResize = true;
    // Resets the flag on leaving the function, also by an exception; a flag left set would freeze
    // the panel's height.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{m_inPanelResize};
    // Opening the docked panel is what loads the list. A height of 1 or less stands for closed.
    if (m_metadataPanelHeight <= 1 && newHeight > 1 && !m_metadataWindow)
        LoadMetadata();
    // At least 100 pixels stay with the document: a form 600 high allows a panel of 500. In a form
    // only 80 high the limit is 1, so the panel stays closed.
    const int limit = std::max(1, height() - 100);
    newHeight = std::clamp(newHeight, 1, limit);
    ViewMetadataPane->setChecked(newHeight > 1);
    return newHeight;
}

void TPreviewPaneForm::SetMetadataPanelHeight(int requested)
{
    const int h = MetadataPanelCanResize(requested);
    m_metadataPanelHeight = h;
    // While the panel is in its own window the height is only noted and the splitter is left
    // alone.
    if (m_metadataWindow)
        return;
    MetadataPanel->setVisible(h > 1);
    // The total is raised when the splitter is too small, so the document's share stays positive:
    // a splitter of height 0 and a panel of 200 give the sizes 1 and 200.
    const int total = std::max(MetadataPanelSplitter->height(), h + 1);
    MetadataPanelSplitter->setSizes({total - h, h});
    MetadataPanelResize();
}

void TPreviewPaneForm::MetadataPanelResize()
{
    MetadataVST->setVisible(m_metadataWindow || m_metadataPanelHeight > 1);
}

void TPreviewPaneForm::ShowMetadataBtnClick()
{
    // ViewMetadataPaneClick acts on the new state of the check mark, so the mark has to be flipped
    // first.
    ViewMetadataPane->setChecked(!ViewMetadataPane->isChecked());
    ViewMetadataPaneClick();
}

void TPreviewPaneForm::ViewMetadataPaneClick()
{
    if (ViewMetadataPane->isChecked()) {
        ShowMetadataBtn->setToolTip(paneTr("Hide the metadata pane"));
        ShowMetadataBtn->setProperty("hint", paneTr("Hide the metadata pane"));
        if (MetadataPaneOnStandaloneWindow->isChecked() || m_metadataWindow) {
            ShowMetadataWindow();
            return;
        }
        // The growing panel loads the list.
        if (m_metadataPanelHeight <= 1)
            SetMetadataPanelHeight(height() - 100);
        else
            LoadMetadata();
        // The panel was opened to its full height above because the list must be loaded before its
        // height is known. An empty list gets 100 pixels, enough for the warning.
        if (!m_rows.empty())
            SetMetadataPanelHeight(std::min(metadataContentHeight(), m_metadataPanelHeight));
        else
            SetMetadataPanelHeight(100);
    } else {
        // Closing the window puts the panel back at its remembered height, so the height of 1 that
        // hides it has to be set afterwards.
        if (m_metadataWindow)
            m_metadataWindow->close();
        SetMetadataPanelHeight(1);
        ViewMetadataPane->setChecked(false);
        const QString hint = ViewMetadataPane->text().remove(u'&');
        ShowMetadataBtn->setToolTip(hint);
        ShowMetadataBtn->setProperty("hint", hint);
    }
}

void TPreviewPaneForm::ShowMetadataWindow()
{
    // A second call closes the open window and does not make another.
    if (m_metadataWindow) {
        m_metadataWindow->close();
        return;
    }
    auto* window = new TMetadataPanelForm(this);
    // Set before LoadMetadata runs, which then leaves the docked height alone.
    m_metadataWindow = window;
    // The docked height waits in this property until MetadataWindowClose reads it back.
    MetadataPanelSplitter->setProperty("tag", m_metadataPanelHeight);
    // Adding the panel to this layout also takes it out of the splitter, as a widget has one
    // parent.
    window->layout()->addWidget(MetadataPanel);
    MetadataPanel->setVisible(true);
    LoadMetadata();
    MetadataVST->setVisible(true);
    // The list may take up to half of the form's height. The width below is at least 300 but not
    // more than the form's own: a form 250 wide gives a window of 250.
    const int h = !m_rows.empty() ? std::min(metadataContentHeight(), std::max(1, height() / 2)) : 100;
    window->resize(std::min(std::max(window->width(), 300), std::max(1, width())), h);
    // A left edge of -100 stands for no remembered place; the window then opens 50 pixels below
    // the form's top left corner.
    if (m_metadataWindowBounds.left() == -100) {
        const QPoint topLeft = mapToGlobal(QPoint(0, 0));
        window->move(topLeft + QPoint(0, 50));
    } else {
        window->setGeometry(m_metadataWindowBounds);
    }
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window->show();
}

void TPreviewPaneForm::MetadataWindowClose(TMetadataPanelForm* window)
{
    // Ignores a window that is no longer the current one, so a late close event cannot move the
    // panel a second time.
    if (!window || window != m_metadataWindow.data())
        return;
    m_metadataWindowBounds = window->geometry();
    // The panel goes back below the document with its remembered height.
    MetadataPanelSplitter->addWidget(MetadataPanel);
    // Cleared before the layout calls below, because MetadataPanelResize takes a set pointer to
    // mean that the panel is detached.
    m_metadataWindow = nullptr;
    const int remembered = MetadataPanelSplitter->property("tag").toInt();
    m_metadataPanelHeight = std::max(1, remembered);
    MetadataPanel->setVisible(m_metadataPanelHeight > 1);
    if (m_metadataPanelHeight > 1) {
        const int total = std::max(MetadataPanelSplitter->height(), m_metadataPanelHeight + 1);
        MetadataPanelSplitter->setSizes({total - m_metadataPanelHeight, m_metadataPanelHeight});
    }
    MetadataPanelResize();
    // Closing the window also turns the separate window option off, unless the window's Tag is 1.
    if (window->Tag != 1)
        MetadataPaneOnStandaloneWindow->setChecked(false);
    if (m_metadataPanelHeight <= 1)
        ViewMetadataPane->setChecked(false);
}

void TPreviewPaneForm::MetadataPaneOnStandaloneWindowClick()
{
    // With the pane hidden the option is merely noted; ViewMetadataPaneClick reads it when the
    // pane is next shown.
    if (!ViewMetadataPane->isChecked())
        return;
    if (m_metadataWindow) {
        // Back below the document.
        m_metadataWindow->close();
        // Closing may have cleared the check mark, which happens when the panel had no docked
        // height to return to. The pane is meant to stay visible here.
        ViewMetadataPane->setChecked(true);
        if (m_metadataPanelHeight <= 1)
            SetMetadataPanelHeight(height() - 100);
        LoadMetadata();
    } else {
        ViewMetadataPaneClick();
    }
}

void TPreviewPaneForm::RenameFromMetadataPaneClick()
{
    // The file name row comes or goes with this option, so the list is built anew; unsaved edits
    // are dropped with it.
    if (ViewMetadataPane->isChecked())
        LoadMetadata();
}

bool TPreviewPaneForm::FormKeyDown(QKeyEvent* e)
{
    // Enter and Escape are taken only with unsaved changes and no open editor; during an edit they
    // belong to the editor. True tells the caller that the key is used up.
    const bool pending = MetadataOptToolBar->isVisibleTo(MetadataPanel);
    const bool editing = MetadataVST->IsEditing();
    if (e->key() == Qt::Key_Escape && pending && !editing) {
        CancelMetadataChangesClick();
        return true;
    }
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && pending && !editing) {
        SaveMetadataBtnClick();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- capture assistant side

void TPreviewPaneForm::OpenCaptureAssistant()
{
    // The assistant is kept between loads, but its buttons carry row numbers of the old list and
    // have to be made again.
    if (m_captureAssistant) {
        m_captureAssistant->ClearFieldButtons();
        m_captureAssistant->SetWatchClipboard(true);
    } else {
        const TCaptureAssistantFactory factory = CaptureAssistantFactory();
        if (!factory)
            return;
        m_captureAssistant.reset(factory(this));
        if (!m_captureAssistant)
            return;
        // The callbacks hold this form's pointer; the form owns the assistant through
        // m_captureAssistant.
        m_captureAssistant->OnCanCapture = [this] { return CanAssistantCapture(); };
        m_captureAssistant->OnSetFieldText = [this](const QString& text, int tag, const QString& separator, int mode) {
            SetFieldFromAssistant(text, tag, separator, mode);
        };
        m_captureAssistant->OnOCRUsed = [this] { AssistantUsedOCR(); };
    }
    if (m_rows.empty())
        return;
    // The tag is the row's number in m_rows, not the button's position: if rows 0 and 2 can be
    // edited, their buttons carry 0 and 2.
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (!m_rows[i]->ReadOnly)
            m_captureAssistant->AddFieldButton(m_rows[i]->Caption, int(i));
    if (m_captureAssistant->ButtonAreaHeight() < 10)
        m_captureAssistant->SetButtonAreaHeight(100);
    m_captureAssistant->LayoutTextPage();
}

bool TPreviewPaneForm::CanAssistantCapture()
{
    QWidget* focus = QApplication::focusWidget();
    // Captures are taken only while the focus is in this form and outside the property list, so
    // that text copied while working in the list is left alone.
    if (!focus || !(focus == this || isAncestorOf(focus)))
        return false;
    if (MetadataVST->IsEditing())
        return false;
    return !(focus == MetadataVST || MetadataVST->isAncestorOf(focus));
}

void TPreviewPaneForm::SetFieldFromAssistant(const QString& input, int buttonTag, const QString& separator, int mode)
{
    // The tag is a row number and is checked against the present list before use.
    if (buttonTag < 0 || size_t(buttonTag) >= m_rows.size())
        return;
    const TMetadtaPropertyData& row = *m_rows[size_t(buttonTag)];
    QString text = input;
    // Captured text loses the characters that have a meaning in paths. A slash left in it would
    // make the save read the name as a folder and move the file.
    if (row.Key == paneFileNameKey())
        for (const QChar c : QStringLiteral("/\\:*?<>|\""))
            text.remove(c);
    QString result;
    // With the value "A", the text "B" and the separator ", ", mode 0 gives "B", mode 1 "B, A" and
    // mode 2 "A, B".
    switch (mode) {
    case 0: result = text; break;
    case 1: result = text + separator + row.Value; break;
    case 2: result = row.Value + separator + text; break;
    default: break;
    }
    MetadataVSTNewText(buttonTag, 1, result);
}

void TPreviewPaneForm::AssistantUsedOCR()
{
    m_assistantDone = true;
}

} // namespace tessivo::shellsvc
