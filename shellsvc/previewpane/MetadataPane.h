#pragma once
// The parts of the preview pane's metadata pane: the row record of its
// list, the cell editors (text, date and time, choice) with their keys, the
// warning bar above the list, the window the pane can live in, and the
// interface of the metadata capture assistant that the pane feeds.

#include "core/ui/WindowDriver.h"
#include "platform/propsys/PropVariant.h"

#include <QDateTime>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QDateEdit;
class QTimeEdit;

namespace tessivo::shellsvc {

class TPreviewPaneForm;

// One entry of a choice list: its display text and its value.
struct TPropertyChoice {
    QString Text;
    PROPVARIANT Value{};
};

// The record of one row of MetadataVST.
struct TMetadtaPropertyData {
    TMetadtaPropertyData() = default;
    ~TMetadtaPropertyData();
    TMetadtaPropertyData(const TMetadtaPropertyData&) = delete;
    TMetadtaPropertyData& operator=(const TMetadtaPropertyData&) = delete;

    uint8_t Kind = 0; // 0 text, 1 date and time, 2 choice list
    PROPERTYKEY Key{};
    QString Caption;
    QString Value;
    QString EmptyText;
    std::unique_ptr<std::vector<TPropertyChoice>> Choices;
    bool ReadOnly = false;
};

// The characters that set a text's direction, which the pane never shows
// nor writes back.
QString RemoveDirectionMarks(QString text);

// A date and time typed in the user's locale (short or long formats, a
// two-digit year read as the nearest century), as local time.
bool TryStrToDateTimeW(const QString& text, QDateTime& local);
// A UTC instant as the property system's date text "yyyy/mm/dd:hh:mm:ss.fff".
QString SystemTimeToPropText(const QDateTime& utc);
// The date format of the user's locale with a four-digit year.
QString FullYearDateFormat();

// The date and time editor: a date part and a time part side by side.
class TDateTimePickerEx : public QWidget {
    Q_OBJECT
public:
    explicit TDateTimePickerEx(QWidget* parent = nullptr);
    QDateEdit* DatePicker = nullptr;
    QTimeEdit* TimePicker = nullptr;
    bool CalendarShown = false;

    void SetDateTime(const QDateTime& local);
    // The date part's text, then " " and the time part's text.
    QString Text() const;
    bool IsPartFocused() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_calendar;
};

// The cell editor of MetadataVST: one editor per row kind, with the pane's
// keys (Enter ends, Esc cancels, Up and Down move to the next row unless the
// editor uses them itself).
class TPropertyEditLink : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TPropertyEditLink(TPreviewPaneForm* form);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // The editor's text as EndEdit reads it.
    static QString EditorText(QWidget* editor);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* editorOf(QObject* watched) const;
    TPreviewPaneForm* m_form;
    mutable QPointer<QWidget> m_editor;
    mutable bool m_choiceMade = false;
};

// The list, which tells the window driver its rows, the warning and whether
// changes wait.
class TMetadataTree : public QTreeWidget, public TDrivenValue {
    Q_OBJECT
public:
    TMetadataTree(TPreviewPaneForm* form, QWidget* parent);
    QJsonObject DrivenState() const override;
    bool SetDrivenValue(const QJsonValue& value, QString& error) override;
    int TotalRowHeight() const;
    bool IsEditing() const { return state() == EditingState; }
    // Ends the edit in progress without taking its text.
    void CancelEdit();

private:
    TPreviewPaneForm* m_form;
};

// The warning bar: icon, one line of text, and a close square at its right.
class TWarningBar : public QWidget {
    Q_OBJECT
public:
    explicit TWarningBar(QWidget* parent = nullptr);
    QString Text;
    bool CloseHot = false;
    // The close square in the bar's coordinates.
    QRect CloseRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QIcon m_icon;
};

// The window the pane moves into when shown on its own.
class TMetadataPanelForm : public QWidget {
    Q_OBJECT
public:
    explicit TMetadataPanelForm(TPreviewPaneForm* owner);
    // 1 while the preview unloads: closing then keeps the option.
    int Tag = 0;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TPreviewPaneForm* m_owner;
};

// What the metadata capture assistant offers the pane.
class IMetadataCaptureAssistant {
public:
    virtual ~IMetadataCaptureAssistant() = default;
    // The assistant asks whether it may capture now.
    std::function<bool()> OnCanCapture;
    // A captured text for the field of a button (its tag), with the
    // separator and the mode (0 replace, 1 before, 2 after).
    std::function<void(const QString& text, int buttonTag, const QString& separator, int mode)> OnSetFieldText;
    // The assistant has run OCR.
    std::function<void()> OnOCRUsed;
    virtual void AddFieldButton(const QString& caption, int tag) = 0;
    virtual void ClearFieldButtons() = 0;
    virtual void SetWatchClipboard(bool on) = 0;
    virtual int ButtonAreaHeight() const = 0;
    virtual void SetButtonAreaHeight(int height) = 0;
    // Lays out the assistant's text page after its buttons changed.
    virtual void LayoutTextPage() = 0;
    virtual void Hide() = 0;
};
// Makes the assistant (owned by the pane); unset until a build has one.
using TCaptureAssistantFactory = IMetadataCaptureAssistant* (*)(QWidget* owner);
void SetCaptureAssistantFactory(TCaptureAssistantFactory factory);
TCaptureAssistantFactory CaptureAssistantFactory();

} // namespace tessivo::shellsvc
