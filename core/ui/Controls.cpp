/*
 * Small widgets that keep their own texts so that callers can read and change them by code. The
 * panel repaints its caption over the frame, the labeled edit makes and destroys a sibling label,
 * and the grid and the header bar hold their texts in items. Title and section setters do nothing
 * where no item exists, and the getters answer an empty string there.
 */
#include "core/ui/Controls.h"

#include <QLabel>
#include <QPainter>
#include <QStandardItemModel>

namespace tessivo {

TPanel::TPanel(QWidget* parent, const QString& caption) : QFrame(parent), caption_(caption)
{
    setFrameStyle(QFrame::Panel | QFrame::Raised);
}

void TPanel::SetCaption(const QString& caption)
{
    if (caption == caption_)
        return;
    caption_ = caption;
    update();
}

void TPanel::paintEvent(QPaintEvent* event)
{
    // The frame is painted first, so the caption lands on top of it.
    QFrame::paintEvent(event);
    if (caption_.isEmpty())
        return;
    QPainter p(this);
    p.drawText(contentsRect(), Qt::AlignCenter | Qt::TextShowMnemonic, caption_);
}

TLabeledEdit::TLabeledEdit(QWidget* parent, const QString& labelCaption)
    : QLineEdit(parent), label_(new QLabel(labelCaption, parent))
{
    // As the label's buddy, the edit takes the focus when the mnemonic in the label's caption is
    // pressed.
    label_->setBuddy(this);
}

// The shared parent may have destroyed the label first; the QPointer is then null and the delete
// does nothing.
TLabeledEdit::~TLabeledEdit()
{
    // The label belongs to the edit, though it sits beside it.
    delete label_.data();
}

TValueListEditor::TValueListEditor(QWidget* parent) : QTableWidget(0, 2, parent)
{
    setHorizontalHeaderItem(0, new QTableWidgetItem(QStringLiteral("Key")));
    setHorizontalHeaderItem(1, new QTableWidgetItem(QStringLiteral("Value")));
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
}

QString TValueListEditor::TitleCaption(int index) const
{
    const QTableWidgetItem* it = horizontalHeaderItem(index);
    return it ? it->text() : QString();
}

void TValueListEditor::SetTitleCaption(int index, const QString& caption)
{
    if (QTableWidgetItem* it = horizontalHeaderItem(index))
        it->setText(caption);
}

int TValueListEditor::InsertRow(const QString& key, const QString& value)
{
    // The count before the insertion is the index of the new last row: with 3 rows, the new one is
    // row 3.
    const int row = rowCount();
    insertRow(row);
    setItem(row, 0, new QTableWidgetItem(key));
    setItem(row, 1, new QTableWidgetItem(value));
    return row;
}

QString TValueListEditor::Key(int row) const
{
    const QTableWidgetItem* it = item(row, 0);
    return it ? it->text() : QString();
}

QString TValueListEditor::Value(int row) const
{
    const QTableWidgetItem* it = item(row, 1);
    return it ? it->text() : QString();
}

THeaderControl::THeaderControl(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), sections_(new QStandardItemModel(0, 0, this))
{
    // The header shows the columns of this model, so sections are added and counted through the
    // model, not the view.
    setModel(sections_);
    setSectionsClickable(true);
}

int THeaderControl::AddSection(const QString& text, int width)
{
    const int index = sections_->columnCount();
    // The new column must exist before its text and width are set; resizeSection needs the section
    // that the added column creates.
    sections_->setColumnCount(index + 1);
    sections_->setHorizontalHeaderItem(index, new QStandardItem(text));
    resizeSection(index, width);
    return index;
}

int THeaderControl::SectionCount() const { return sections_->columnCount(); }

QString THeaderControl::SectionText(int index) const
{
    const QStandardItem* it = sections_->horizontalHeaderItem(index);
    return it ? it->text() : QString();
}

void THeaderControl::SetSectionText(int index, const QString& text)
{
    if (QStandardItem* it = sections_->horizontalHeaderItem(index))
        it->setText(text);
}

} // namespace tessivo
