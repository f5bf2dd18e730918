/*
 * Keeps the texts, range and position of a progress dialog and copies them to the widgets when
 * they change. The setters also work before Execute: values are stored, and Execute shows them all
 * when it builds the window. Cancelling only sets a flag and stops nothing by itself. The working
 * code learns of it from HasUserCancelled, which also processes pending events, so a long
 * operation on the GUI thread polls it often to keep the window painted and the button alive.
 */
#include "core/ui/ProgressDialog.h"

#include "core/base/Messages.h"
#include "core/ui/FormBase.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <functional>

namespace tessivo {

namespace {
constexpr int kLineWidth = 420;

// Shortening in the middle keeps the start of a path and its file name readable; text that fits
// comes back unchanged.
QString compactPath(const QLabel* label, const QString& text)
{
    return QFontMetrics(label->font()).elidedText(text, Qt::ElideMiddle, kLineWidth);
}

// Escape and closing the window ask to cancel, as the Cancel button does;
// the window stays until its owner frees it, so that the work never runs
// on without its progress and its way to stop.
class TProgressWindow : public QDialog {
public:
    TProgressWindow(QWidget* owner, std::function<void()> cancel)
        : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), cancel_(std::move(cancel))
    {
    }
    // QDialog leads both Escape and a close event here. As the base method is not called, nothing
    // hides the window, and QDialog ignores the close event while it is still visible.
    void reject() override { cancel_(); }

private:
    std::function<void()> cancel_;
};
} // namespace

TProgressDialog::TProgressDialog(QWidget* owner) : owner_(owner) {}

TProgressDialog::~TProgressDialog()
{
    // The pointer is null before Execute, and also when the owner window was destroyed first and
    // took the dialog with it, so nothing is deleted twice.
    if (dialog_) {
        dialog_->hide();
        delete dialog_.data();
    }
}

void TProgressDialog::SetTitle(const QString& text)
{
    title_ = text;
    if (dialog_)
        dialog_->setWindowTitle(text);
}

void TProgressDialog::SetTextLine1(const QString& text)
{
    if (text == line1_)
        return;
    line1_ = text;
    showLines();
}

void TProgressDialog::SetTextLine2(const QString& text)
{
    line2_ = text;
    showLines();
}

void TProgressDialog::SetTextFooter(const QString& text)
{
    footer_ = text;
    showLines();
}

void TProgressDialog::SetTextCancel(const QString& text)
{
    cancelText_ = text;
    showLines();
}

void TProgressDialog::SetMax(int value)
{
    max_ = value;
    showProgress();
}

void TProgressDialog::SetPosition(int value)
{
    position_ = value;
    showProgress();
}

void TProgressDialog::showLines()
{
    if (!dialog_)
        return;
    // Counts changes of the text on screen, after shortening. This method also runs for the other
    // lines, so an unchanged first line must not count.
    if (line1Label_->text() != compactPath(line1Label_, line1_))
        ++line1Updates_;
    line1Label_->setText(compactPath(line1Label_, line1_));
    // After Cancel the second line says that the operation is stopping.
    line2Label_->setText(compactPath(line2Label_, cancelled_ && !cancelText_.isEmpty() ? cancelText_ : line2_));
    footerLabel_->setText(compactPath(footerLabel_, footer_));
}

void TProgressDialog::showProgress()
{
    if (!dialog_ || NoProgressBar)
        return;
    // A negative maximum counts as 0, and Qt shows the range 0 to 0 as a busy bar. A position of
    // 150 with a maximum of 100 shows as 100.
    bar_->setRange(0, std::max(0, max_));
    bar_->setValue(std::clamp(position_, 0, std::max(0, max_)));
    // A position of 0 would divide by zero, and at the maximum nothing remains to estimate. After
    // 30 s at 25 of 100, 30000 * 75 / 25 gives 90 seconds; at 10 of 100 it gives 270 s, shown as 5
    // minutes, as both units round up. The estimate replaces the caller's footer.
    if (AutoCalcFooter && position_ > 0 && max_ > position_) {
        const qint64 remainingMs = clock_.elapsed() * (max_ - position_) / position_;
        const qint64 seconds = (remainingMs + 999) / 1000;
        footer_ = seconds >= 120 ? TranslateText(QStringLiteral("About %d minutes remaining")).replace("%d", QString::number((seconds + 59) / 60))
                                 : TranslateText(QStringLiteral("About %d seconds remaining")).replace("%d", QString::number(seconds));
        footerLabel_->setText(footer_);
    }
}

void TProgressDialog::Execute()
{
    if (dialog_)
        return;
    auto* d = new TProgressWindow(owner_, [this] { cancel(); });
    d->setObjectName("ProgressDialog");
    dialog_ = d;
    d->setWindowTitle(title_);
    line1Label_ = new QLabel(d);
    line1Label_->setObjectName("TextLine1");
    line2Label_ = new QLabel(d);
    line2Label_->setObjectName("TextLine2");
    footerLabel_ = new QLabel(d);
    footerLabel_->setObjectName("TextFooter");
    bar_ = new QProgressBar(d);
    bar_->setObjectName("ProgressBar");
    bar_->setTextVisible(false);
    if (NoProgressBar)
        bar_->setRange(0, 0); // runs without measure
    cancelButton_ = new QPushButton(TranslateText(QStringLiteral("Cancel")), d);
    cancelButton_->setObjectName("CancelButton");
    QObject::connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancelButton_);
    auto* layout = new QVBoxLayout(d);
    layout->addWidget(line1Label_);
    layout->addWidget(line2Label_);
    layout->addWidget(bar_);
    layout->addWidget(footerLabel_);
    layout->addLayout(buttons);
    d->setMinimumWidth(kLineWidth + 40);
    d->setWindowModality(Modal ? Qt::WindowModal : Qt::NonModal);
    // Started before showProgress, which reads the clock for the estimate; time is thus measured
    // from Execute.
    clock_.start();
    showLines();
    showProgress();
    d->show();
}

void TProgressDialog::cancel()
{
    if (!dialog_ || cancelled_)
        return;
    // Nothing in this class resets the flag, so one object serves one operation.
    cancelled_ = true;
    cancelButton_->setEnabled(false);
    showLines();
}

bool TProgressDialog::HasUserCancelled()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    // The events just processed may have destroyed the dialog, so the pointer is tested after
    // them; without a window the answer is false.
    return dialog_ && cancelled_;
}

} // namespace tessivo
