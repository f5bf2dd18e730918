#pragma once
// The general progress window of long tool runs: a gauge and, when asked
// for, a Stop button. The caller reports progress with UpdateProgress and
// stops when it answers false: after Stop, Esc or closing the window. A
// worker thread of the caller may be attached; it is asked to end
// (QThread::requestInterruption) when the window closes or goes.

#include "core/ui/FormBase.h"

#include <QPointer>
#include <cstdint>

class QFrame;
class QPushButton;
class QThread;

namespace tessivo {

class TGauge;

class TGeneralProgressForm : public TForm {
public:
    // Without Stop, the window is shorter by the button's height plus 3.
    // Without an owner it belongs to the active window, if any.
    TGeneralProgressForm(QWidget* owner, bool withStop, const QString& caption);
    ~TGeneralProgressForm() override;

    // Sets the gauge's progress; with onlyForward only to a larger value.
    // Processes pending events when the window has an owner, so that Stop
    // can be pressed. False once stop was requested.
    bool UpdateProgress(int32_t value, bool onlyForward);
    bool StopRequested() const { return stop_; }
    void RequestStop();
    void SetWorkerThread(QThread* thread) { worker_ = thread; }

    QFrame* Bevel1;
    QPushButton* Stop;
    TGauge* ProgressBar;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void endWorker();
    bool stop_ = false;
    QPointer<QThread> worker_;
};

} // namespace tessivo
