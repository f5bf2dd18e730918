#pragma once
// The thumbnail thread of the extract-images window: walks the candidates of
// an image source, decodes each image under the lock the window shares,
// draws it centred into a square thumbnail and hands it to the window.
//
// Everything reaches the window by queued signals, in order, each carrying
// its own copy of what it reports; the worker touches no widget and makes no
// QPixmap. The thread holds shared ownership of the source and the lock, so a
// thread that outlives its wait (WaitForEnd gives WaitTimedOut) keeps them
// alive; it then deletes itself once it ends (see Abandon).

#include "tools/imagesources/ImagesDecoder.h"

#include <QColor>
#include <QImage>
#include <QMutex>
#include <QRect>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

namespace tessivo::extractimages {

// What WaitForEnd gives when the thread did not end within the wait.
inline constexpr int WaitTimedOut = 258;

// Where an image of w x h lies in a square thumbnail of side thumbSize: fitted
// into thumbSize - 8 (the longer side becomes that side, the other scaled in
// proportion, integer arithmetic; unchanged when both fit), centred.
QRect ThumbnailPlacement(int w, int h, int thumbSize);
// The thumbnail of image: background-filled, the image drawn smoothly into
// ThumbnailPlacement (unscaled when it fits or a fitted side is below 2).
QImage DrawThumbnail(const QImage& image, int thumbSize, const QColor& background, bool drawEdge, QRect* placed = nullptr);

class TGetImagesThread : public QThread {
    Q_OBJECT
public:
    // The list entries announced after announced (the entries so far) for a
    // source of total candidates. Without a rule one more each time.
    using TCountRule = std::function<int(int announced, int total)>;

    TGetImagesThread(std::shared_ptr<imaging::TImagesDecoder> decoder, std::shared_ptr<QRecursiveMutex> lock,
                     bool drawEdge, const QColor& backgroundColor, int thumbSize);
    ~TGetImagesThread() override;

    TCountRule CountRule;

    // Asks the loop to end after the candidate being decoded.
    void Terminate() { requestInterruption(); }
    // Waits for the end: from the GUI thread at most 5000 ms (longWait) or
    // 1000 ms, serving queued calls meanwhile; from another thread 5000 ms
    // or without limit. The exit code, or WaitTimedOut.
    int WaitForEnd(bool longWait);
    // For a thread whose wait timed out: its signals go nowhere any more and
    // it deletes itself when it ends (or at once when it has ended).
    void Abandon();

    // The source, or none once the run found no image.
    std::shared_ptr<imaging::TImagesDecoder> Decoder() const;
    int ThumbSize() const { return thumbSize_; }
    int Total() const { return total_.load(); }
    int Decoded() const { return decoded_.load(); }
    int Current() const { return current_.load(); }

signals:
    void OnCount(int announced, int total);
    // thumbnail: the square picture; placed: where the image lies in it.
    void OnThumbnail(const QImage& thumbnail, const QString& info, int decoded, int index, const QRect& placed);
    void OnProgress(int index);
    void OnDone(int decoded);

protected:
    void run() override;

private:
    void announceCount();

    mutable QMutex decoderGuard_; // guards decoder_ itself (not its use)
    std::shared_ptr<imaging::TImagesDecoder> decoder_;
    std::shared_ptr<QRecursiveMutex> lock_;
    bool drawEdge_;
    QColor background_;
    int thumbSize_;
    std::atomic<int> total_{0}, decoded_{0}, current_{0};
    int announced_ = 0;
    std::atomic<int> exitCode_{0};
};

} // namespace tessivo::extractimages
