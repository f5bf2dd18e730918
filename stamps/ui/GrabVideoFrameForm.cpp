/*
 * Lets the user pick one frame of a video while the slow reading runs on worker threads. On first
 * show a worker finds the length, durationKnown sets the slider in tenths of a second, and the
 * first preview starts; later slider moves start previews through a timer. Workers use copies of
 * their input, and their results come back on the window thread through a shared channel that also
 * allows just one background job per window. An accepted dialog leaves its picture in grabbed_.
 * When driven unattended, the time comes from the driver's answer and the frame is read directly,
 * with no preview.
 */
#include "stamps/ui/GrabVideoFrameForm.h"

#include "core/ui/Controls.h"
#include "core/ui/Translator.h"
#include "core/ui/WindowDriver.h"
#include "core/ui/WindowRoutines.h"
#include "stamps/ui/VideoFrameGrab.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace tessivo::stamps {

// What a worker shares with the window: the window may be gone when the
// worker ends, the channel never is.
struct TGrabVideoFrameForm::TChannel {
    // Callbacks must test this before use; it is null once the window is gone.
    QPointer<TGrabVideoFrameForm> Form;
    int Running = 0; // window thread only
};

namespace {

constexpr int kPreviewSize = 320;

// Counts the workers of all windows. It is raised by the thread that starts a worker and lowered
// by the worker, hence atomic.
std::atomic<int> gRunningWorkers{0};

// The application does not go while a grab still runs (each ends within its
// time limit), so no worker posts to an application being destroyed.
void waitForWorkers()
{
    // Ten turns of 100 ms make a second, so the wait lasts at most kGrabTimeoutSeconds + 5
    // seconds; a limit of 20 would give 250 turns, or 25 s. It ends early once no worker is left.
    for (int i = 0; i < 10 * (kGrabTimeoutSeconds + 5) && gRunningWorkers > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Runs work in a thread of its own and hands its result to done on the
// window thread, through the application object, which outlives both.
template <class Result>
void runInBackground(std::function<Result()> work, std::function<void(const Result&)> done)
{
    // A static local is initialised once, so the exit routine is registered once however many jobs
    // are started.
    static const bool waits = [] {
        qAddPostRoutine(waitForWorkers);
        return true;
    }();
    (void)waits;
    // Raised before the thread exists, so the wait at exit cannot miss a worker that has yet to
    // begin.
    ++gRunningWorkers;
    std::thread([work = std::move(work), done = std::move(done)]() mutable {
        Result result = work();
        // The queued call makes done run from the event loop of the application's thread, where it
        // may touch widgets. The count falls only after the posting, which keeps the application
        // alive until then.
        QMetaObject::invokeMethod(
            qApp, [done = std::move(done), result = std::move(result)] { done(result); }, Qt::QueuedConnection);
        --gRunningWorkers;
    }).detach();
}

} // namespace

// 125 tenths with a duration of 30 give "12.5 s of 30.0 s"; a negative duration means unknown and
// gives "12.5 s".
QString FrameTimeLabel(int tenths, double duration)
{
    const QString at = QString::number(tenths / 10.0, 'f', 1);
    if (duration < 0)
        return at + QStringLiteral(" s");
    return at + QStringLiteral(" s of ") + QString::number(duration, 'f', 1) + QStringLiteral(" s");
}

TGrabVideoFrameForm::TGrabVideoFrameForm(QWidget* owner, const QString& videoFile)
    : TForm(owner, QStringLiteral("GrabVideoFrameForm")), file_(videoFile), channel_(std::make_shared<TChannel>())
{
    channel_->Form = this;
    setWindowTitle(QStringLiteral("Grab frame"));
    PreviewPanel = NamedControl(new QLabel(this), "PreviewPanel");
    PreviewPanel->setAlignment(Qt::AlignCenter);
    PreviewPanel->setMinimumSize(kPreviewSize, kPreviewSize * 3 / 4);
    PreviewPanel->setFrameShape(QFrame::StyledPanel);
    PreviewPanel->setWordWrap(true);
    FrameNum = NamedControl(new QSlider(Qt::Horizontal, this), "FrameNum");
    // The slider has no range until durationKnown sets one, and Grab stays disabled until a
    // preview has arrived.
    FrameNum->setRange(0, 0);
    FrameNum->setEnabled(false);
    FrameLabel = NamedControl(new QLabel(this), "FrameLabel");
    GrabBtn = NamedControl(new QPushButton(QStringLiteral("Grab"), this), "GrabBtn");
    GrabBtn->setDefault(true);
    GrabBtn->setEnabled(false);
    CancelBtn = NamedControl(new QPushButton(QStringLiteral("Cancel"), this), "CancelBtn");
    Timer1 = NamedControl(new QTimer(this), "Timer1");
    Timer1->setSingleShot(true);
    Timer1->setInterval(200);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(FrameLabel, 1);
    buttons->addWidget(GrabBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PreviewPanel, 1);
    layout->addWidget(FrameNum);
    layout->addLayout(buttons);

    connect(FrameNum, &QSlider::valueChanged, this, [this] { frameNumChange(); });
    connect(Timer1, &QTimer::timeout, this, [this] { startPreview(); });
    connect(GrabBtn, &QPushButton::clicked, this, [this] { GrabBtnClick(); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    SetFormPosition(this, poOwnerFormCenter);
    LoadForm();
    FrameLabel->setText(FrameTimeLabel(0, -1));
}

// Workers may outlive the window; their callbacks hold the channel, still lower its count, and
// skip the window once this is null.
TGrabVideoFrameForm::~TGrabVideoFrameForm() { channel_->Form = nullptr; }

bool TGrabVideoFrameForm::Busy() const { return channel_->Running > 0; }

void TGrabVideoFrameForm::showEvent(QShowEvent* event)
{
    TForm::showEvent(event);
    // Spontaneous events come from the window system, such as a restore after minimising; those
    // and repeated shows must not start the reading again.
    if (shownOnce_ || event->spontaneous())
        return;
    shownOnce_ = true;
    CenterFormOnOwner(this);
    if (TWindowDriver::Active() || TWindowDriver::Unattended())
        TWindowDriver::Shown(this, QStringLiteral("GrabVideoFrame"), [this] {
            return QJsonObject{{QStringLiteral("duration"), duration_},
                               {QStringLiteral("at"), FrameNum->value() / 10.0},
                               {QStringLiteral("error"), lastError_}};
        });
    if (TWindowDriver::Unattended()) {
        // The zero timer lets the show event finish before the dialog is accepted or rejected.
        QTimer::singleShot(0, this, [this] { answerUnattended(); });
        return;
    }
    // The length first, then the first frame.
    std::shared_ptr<TChannel> channel = channel_;
    ++channel->Running;
    PreviewPanel->setText(TranslateControlText(QStringLiteral("Reading the video..."), this));
    const QString file = file_;
    runInBackground<double>([file] { return ProbeVideoDuration(file); },
                            [channel](const double& seconds) {
                                // Lowered before durationKnown, which calls startPreview; that
                                // would return at once if this job still counted as running.
                                --channel->Running;
                                if (channel->Form)
                                    channel->Form->durationKnown(seconds);
                            });
}

void TGrabVideoFrameForm::answerUnattended()
{
    // Nobody to move the slider: the driven answer is the time to grab.
    const std::optional<TDrivenAnswer> driven = TWindowDriver::TakeAnswer();
    bool ok = false;
    // The first path of the answer is read as seconds with a decimal point, whatever the user's
    // locale. No answer, one other than OK, or text that is no number leaves ok false and rejects
    // the dialog.
    const double seconds =
        driven && driven->answer == mrOk && !driven->paths.isEmpty()
            ? QLocale::c().toDouble(driven->paths.front(), &ok)
            : 0;
    if (!ok || seconds < 0) {
        lastError_ = TranslateControlText(QStringLiteral("No time was chosen for the frame."), this);
        reject();
        return;
    }
    // Signals are blocked so that setting the slider does not start the preview timer. 12.34 s
    // puts it at 123, while the grab below uses the exact 12.34.
    FrameNum->blockSignals(true);
    FrameNum->setRange(0, int(std::lround(seconds * 10)));
    FrameNum->setValue(int(std::lround(seconds * 10)));
    FrameNum->blockSignals(false);
    const TVideoGrabResult r = GrabVideoFrame(file_, seconds);
    if (r.Picture.isNull()) {
        lastError_ = r.Error;
        reject();
        return;
    }
    lastError_.clear();
    grabbed_ = r.Picture;
    accept();
}

void TGrabVideoFrameForm::durationKnown(double seconds)
{
    duration_ = seconds;
    // The last position lies before the end: 12.34 s gives 124 - 1 = 123, and 2.0 s gives 19. An
    // unknown or zero length leaves just position 0.
    const int last = seconds > 0 ? std::max(0, int(std::ceil(seconds * 10)) - 1) : 0;
    // With signals blocked, the first preview starts once, directly below, and not again through
    // the timer.
    FrameNum->blockSignals(true);
    FrameNum->setRange(0, last);
    FrameNum->setValue(0);
    FrameNum->blockSignals(false);
    FrameNum->setEnabled(last > 0);
    FrameNum->setVisible(seconds >= 0);
    FrameLabel->setText(FrameTimeLabel(0, duration_));
    if (seconds < 0)
        PreviewPanel->setText(TranslateControlText(QStringLiteral("The length of the video cannot be told: only its "
                                                                  "first frame can be grabbed."),
                                                   this));
    startPreview();
}

void TGrabVideoFrameForm::frameNumChange()
{
    FrameLabel->setText(FrameTimeLabel(FrameNum->value(), duration_));
    // The preview follows once the slider rests; a newer position replaces
    // the one waiting.
    Timer1->start();
}

void TGrabVideoFrameForm::startPreview()
{
    if (channel_->Running > 0)
        return; // previewDone starts the grab of the position the slider has then
    std::shared_ptr<TChannel> channel = channel_;
    ++channel->Running;
    const int tenths = FrameNum->value();
    const QString file = file_;
    struct Out {
        QImage picture;
        QString error;
    };
    runInBackground<Out>(
        [file, tenths] {
            TVideoGrabResult r = GrabVideoFrame(file, tenths / 10.0);
            return Out{r.Picture, r.Error};
        },
        [channel, tenths](const Out& out) {
            // Must fall before previewDone, which may call startPreview for a newer position.
            --channel->Running;
            if (channel->Form)
                channel->Form->previewDone(tenths, out.picture, out.error);
        });
}

void TGrabVideoFrameForm::previewDone(int tenths, const QImage& picture, const QString& error)
{
    // If the slider went from 50 to 80 during the grab, the picture for 50 is dropped and 80 is
    // fetched.
    if (tenths != FrameNum->value()) {
        // The slider moved on meanwhile: only its last position counts.
        startPreview();
        return;
    }
    preview_ = picture;
    previewTenths_ = tenths;
    lastError_ = error;
    GrabBtn->setEnabled(!picture.isNull());
    showPreview();
}

void TGrabVideoFrameForm::showPreview()
{
    if (preview_.isNull()) {
        PreviewPanel->setPixmap(QPixmap());
        PreviewPanel->setText(lastError_);
        return;
    }
    // Only the displayed copy is scaled; preview_ keeps its full size because GrabBtnClick hands
    // it out as the result.
    PreviewPanel->setPixmap(QPixmap::fromImage(
        preview_.scaled(PreviewPanel->contentsRect().size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TGrabVideoFrameForm::GrabBtnClick()
{
    // With the preview at 50 and the slider already at 80, the frame for 80 is read here on the
    // window thread, which waits for it.
    if (preview_.isNull() || previewTenths_ != FrameNum->value()) {
        // The preview is not of this position yet: the frame is taken now.
        const TVideoGrabResult r = GrabVideoFrame(file_, FrameNum->value() / 10.0);
        // A failed grab keeps the dialog open with the error in place of the picture; Grab stays
        // disabled until a later preview succeeds.
        if (r.Picture.isNull()) {
            lastError_ = r.Error;
            preview_ = QImage();
            showPreview();
            GrabBtn->setEnabled(false);
            return;
        }
        preview_ = r.Picture;
        previewTenths_ = FrameNum->value();
    }
    lastError_.clear();
    // The result is kept apart from preview_, so a preview that arrives late cannot change the
    // accepted picture.
    grabbed_ = preview_;
    accept();
}

} // namespace tessivo::stamps
