#pragma once
// The page margins of a stamp model: four values, their unit and how they
// are added to the pages. Every change goes to the window at once through
// OnChange, so that the designer follows while the dialog is open.

#include "core/ui/FormBase.h"

#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QButtonGroup;
class QSpinBox;

namespace tessivo::stamps {

class TPageMarginsForm : public TForm {
public:
    explicit TPageMarginsForm(QWidget* owner = nullptr);

    QLineEdit* TopMargin;
    QLineEdit* LeftMargin;
    QLineEdit* RightMargin;
    QLineEdit* BottomMargin;
    // Arrows only: their own value never changes (tags 0 top, 1 left,
    // 2 right, 3 bottom).
    QSpinBox* UpDown1;
    QSpinBox* UpDown2;
    QSpinBox* UpDown3;
    QSpinBox* UpDown4;
    QComboBox* UnitsComboBox;
    QWidget* MarginsAddMethod;
    QRadioButton* AddMethod0;
    QRadioButton* AddMethod1;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    std::function<void(TPageMarginsForm&)> OnChange;

    int AddMethod() const;
    void SetAddMethod(int method);
    // The edit of an up-down's tag.
    QLineEdit* MarginEdit(int tag) const;

    // A key typed into a margin edit; true when it was consumed (refused or
    // done here).
    bool MarginsSetKeyPress(QLineEdit* edit, const QString& key);
    void OnEditMarginExit(QLineEdit* edit);
    void OnMarginsEditChange();
    // direction > 0 up, else down.
    void UpDownChangingEx(QSpinBox* upDown, bool& allowChange, int newValue, int direction);

    // A margin's value: false (why says so) for a negative value or one the
    // model cannot hold; text that is no number counts as 0.
    static bool MarginValue(const QString& text, float& value, QString& why);
    // The edit shown refused (red, its hint the reason) or accepted.
    static void MarkMarginEdit(QLineEdit* edit, const QString& why);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int r) override;

private:
    bool reported_ = false;
};

} // namespace tessivo::stamps
