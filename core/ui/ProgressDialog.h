#pragma once
// The progress dialog of long operations: a title, two path lines (shortened
// in the middle when too long), a footer line, a bar (or a running bar
// without measure) and Cancel. The caller sets the texts, calls Execute,
// updates Position while it works, polls HasUserCancelled, and deletes the
// object to close the dialog.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace tessivo {

// Animations of older shells; kept for callers, shown by nothing here.
enum TCommonAVI { aviNone, aviFindFolder, aviFindFile, aviFindComputer, aviCopyFiles, aviCopyFile,
                  aviRecycleFile, aviEmptyRecycle, aviDeleteFile };

class TProgressDialog : public QObject {
public:
    explicit TProgressDialog(QWidget* owner = nullptr);
    ~TProgressDialog() override;

    void SetTitle(const QString& text);
    void SetTextLine1(const QString& text);
    void SetTextLine2(const QString& text);
    void SetTextFooter(const QString& text);
    void SetTextCancel(const QString& text);
    void SetMax(int value);
    void SetPosition(int value);
    const QString& Title() const { return title_; }
    const QString& TextLine1() const { return line1_; }
    const QString& TextLine2() const { return line2_; }
    const QString& TextFooter() const { return footer_; }
    const QString& TextCancel() const { return cancelText_; }
    int Max() const { return max_; }
    int Position() const { return position_; }

    bool Modal = false;
    bool NoProgressBar = false;
    bool AutoCalcFooter = false;
    TCommonAVI CommonAVI = aviNone;

    void Execute();
    // Processes pending events, then whether the shown dialog was cancelled.
    bool HasUserCancelled();

    // The shown dialog (none before Execute), for tests and embedding.
    QDialog* Dialog() const { return dialog_; }
    // Times the first line was handed to the dialog.
    int Line1Updates() const { return line1Updates_; }

private:
    void showLines();
    void showProgress();
    // Cancel, Escape or closing the window.
    void cancel();

    QPointer<QWidget> owner_;
    QPointer<QDialog> dialog_;
    QLabel* line1Label_ = nullptr;
    QLabel* line2Label_ = nullptr;
    QLabel* footerLabel_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QString title_, line1_, line2_, footer_, cancelText_;
    int max_ = 100;
    int position_ = 0;
    bool cancelled_ = false;
    int line1Updates_ = 0;
    QElapsedTimer clock_;
};

} // namespace tessivo
