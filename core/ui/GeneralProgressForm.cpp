/*
 * Shows the progress of a long run and collects the user's wish to stop it. The stop button, Esc
 * and closing all end in RequestStop, which only sets a flag; the running code learns of it from
 * the next UpdateProgress.
 */
#include "core/ui/GeneralProgressForm.h"

#include "core/ui/Gauge.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace tessivo {

namespace {
QWidget* ownerOrActive(QWidget* owner)
{
    // May still be null when no window is active; UpdateProgress then processes no events.
    return owner ? owner : QApplication::activeWindow();
}
} // namespace

TGeneralProgressForm::TGeneralProgressForm(QWidget* owner, bool withStop, const QString& caption)
    : TForm(ownerOrActive(owner), QStringLiteral("GeneralProgressForm"), Qt::Dialog)
{
    setWindowTitle(caption);
    Bevel1 = new QFrame(this);
    Bevel1->setObjectName("Bevel1");
    Bevel1->setFrameShape(QFrame::StyledPanel);
    ProgressBar = new TGauge(Bevel1);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->SetKind(gkHorizontalBar);
    ProgressBar->setMinimumSize(300, 20);
    auto* bevel = new QVBoxLayout(Bevel1);
    bevel->addWidget(ProgressBar);
    Stop = new QPushButton(QStringLiteral("Stop"), this);
    Stop->setObjectName("Stop");
    // Keeps Enter from pressing the button by accident.
    Stop->setAutoDefault(false);
    connect(Stop, &QPushButton::clicked, this, &TGeneralProgressForm::RequestStop);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->addWidget(Bevel1);
    layout->addWidget(Stop, 0, Qt::AlignHCenter);
    // The button exists even when hidden, as RequestStop writes to it. A hidden widget takes no
    // layout space, so adjustSize has to come later.
    Stop->setVisible(withStop);
    SetFormPosition(this, poOwnerFormCenter);
    LoadForm();
    adjustSize();
}

TGeneralProgressForm::~TGeneralProgressForm()
{
    endWorker();
}

void TGeneralProgressForm::RequestStop()
{
    stop_ = true;
    Stop->setProperty("tag", 1);
}

void TGeneralProgressForm::endWorker()
{
    // This only asks: it does not wait for the thread. The QPointer turns null if the thread
    // object is deleted first.
    if (worker_)
        worker_->requestInterruption();
}

bool TGeneralProgressForm::UpdateProgress(int32_t value, bool onlyForward)
{
    if (!onlyForward || value > ProgressBar->Progress())
        ProgressBar->SetProgress(value);
    if (parentWidget())
        QCoreApplication::processEvents();
    // Read after the events were processed, so a click handled in this very call already counts.
    return !stop_;
}

void TGeneralProgressForm::keyPressEvent(QKeyEvent* event)
{
    // Esc stops the run; the window stays until its caller closes it.
    if (event->key() == Qt::Key_Escape) {
        RequestStop();
        event->accept();
        return;
    }
    TForm::keyPressEvent(event);
}

void TGeneralProgressForm::reject()
{
    // The base class is not called, so rejecting does not hide the dialog.
    RequestStop();
}

void TGeneralProgressForm::closeEvent(QCloseEvent* event)
{
    RequestStop();
    // Only closing and destruction interrupt the worker; the button and Esc leave that to the
    // caller.
    endWorker();
    TForm::closeEvent(event);
}

} // namespace tessivo
