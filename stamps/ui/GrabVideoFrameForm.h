#pragma once
// The frame grabber of the multimedia dialog: a slider over the video's
// time in tenths of a second, a preview of the frame at the slider, and
// Grab, which takes that frame as the poster. Frames come from the ffmpeg
// program (VideoFrameGrab.h), each in a worker thread; while the slider
// moves only the last position is grabbed.

#include "core/ui/FormBase.h"

#include <QImage>
#include <QString>
#include <memory>

class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace tessivo::stamps {

class TGrabVideoFrameForm : public TForm {
public:
    TGrabVideoFrameForm(QWidget* owner, const QString& videoFile);
    ~TGrabVideoFrameForm() override;

    // The frame taken by Grab (null until then).
    const QImage& Grabbed() const { return grabbed_; }
    // The frame the preview shows and the time it belongs to (tenths).
    const QImage& Preview() const { return preview_; }
    int PreviewTenths() const { return previewTenths_; }
    // Why the last grab gave no picture; empty after a good one.
    QString LastError() const { return lastError_; }
    // The video's length in seconds; below 0 while unknown.
    double Duration() const { return duration_; }
    // A duration probe or a preview grab is running.
    bool Busy() const;

    void GrabBtnClick();

    QLabel* PreviewPanel = nullptr;
    QSlider* FrameNum = nullptr;
    QLabel* FrameLabel = nullptr;
    QPushButton* GrabBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    // Debounces the slider: the preview is grabbed when it has rested.
    QTimer* Timer1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct TChannel;
    void durationKnown(double seconds);
    void frameNumChange();
    void startPreview();
    void previewDone(int tenths, const QImage& picture, const QString& error);
    void showPreview();
    void answerUnattended();

    QString file_;
    double duration_ = -1;
    QImage preview_;
    int previewTenths_ = -1;
    QImage grabbed_;
    QString lastError_;
    std::shared_ptr<TChannel> channel_;
    bool shownOnce_ = false;
};

// The label of a time in tenths of a second: "12.3 s of 60.0 s".
QString FrameTimeLabel(int tenths, double duration);

} // namespace tessivo::stamps
