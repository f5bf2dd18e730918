#pragma once
// Controls of the form designs that Qt has no class for: a panel with a
// caption, an edit with its own label, a key/value grid, a free-standing
// header bar and a menu bar built from actions. The translator knows each of
// them by class and keys their texts as the language files do.

#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QTableWidget>

class QLabel;
class QStandardItemModel;

namespace tessivo {

// A widget (or action) given its objectName as it is made, for the forms
// that build their controls in code.
template <class W>
W* NamedControl(W* control, const char* name)
{
    control->setObjectName(QLatin1String(name));
    return control;
}

// A container whose caption is drawn in its middle (when it has one).
class TPanel : public QFrame {
public:
    explicit TPanel(QWidget* parent = nullptr, const QString& caption = QString());
    const QString& Caption() const { return caption_; }
    void SetCaption(const QString& caption);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
};

// An edit with a label of its own. The label is a sibling of the edit (same
// parent) that the form places in its layout; it carries no name, its texts
// are keyed after the edit's ("Label", "Label" "hint").
class TLabeledEdit : public QLineEdit {
public:
    explicit TLabeledEdit(QWidget* parent, const QString& labelCaption = QString());
    ~TLabeledEdit() override;
    QLabel* EditLabel() const { return label_; }

private:
    QPointer<QLabel> label_;
};

// A grid of key/value rows under two title captions ("Key", "Value").
class TValueListEditor : public QTableWidget {
public:
    explicit TValueListEditor(QWidget* parent = nullptr);
    QString TitleCaption(int index) const;
    void SetTitleCaption(int index, const QString& caption);
    // Appends a row; its index.
    int InsertRow(const QString& key, const QString& value);
    QString Key(int row) const;
    QString Value(int row) const;
};

// A header bar on its own, with sections of a text and a width.
class THeaderControl : public QHeaderView {
public:
    explicit THeaderControl(QWidget* parent = nullptr);
    // Appends a section; its index.
    int AddSection(const QString& text, int width);
    int SectionCount() const;
    QString SectionText(int index) const;
    void SetSectionText(int index, const QString& text);

private:
    QStandardItemModel* sections_;
};

// The main menu of a window whose items are actions. Top-level items and
// items that stand for no action of the form carry no name of their own;
// items that are actions of the form (named) carry the action's texts.
class TActionMainMenuBar : public QMenuBar {
public:
    explicit TActionMainMenuBar(QWidget* parent = nullptr) : QMenuBar(parent) {}
};

} // namespace tessivo
