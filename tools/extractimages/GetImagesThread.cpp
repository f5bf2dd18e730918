#include "tools/extractimages/GetImagesThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPainter>
#include <exception>

namespace tessivo::extractimages {

QRect ThumbnailPlacement(int w, int h, int thumbSize)
{
    const int box = thumbSize - 8;
    if ((w > box || h > box) && w > 0 && h > 0) {
        if (w >= h) {
            h = int(qint64(h) * box / w);
            w = box;
        } else {
            w = int(qint64(w) * box / h);
            h = box;
        }
    }
    const int centre = thumbSize / 2;
    return QRect(centre - w / 2, centre - h / 2, w, h);
}

QImage DrawThumbnail(const QImage& image, int thumbSize, const QColor& background, bool drawEdge, QRect* placed)
{
    QImage thumb(thumbSize, thumbSize, QImage::Format_ARGB32_Premultiplied);
    thumb.fill(background);
    QPainter painter(&thumb);
    if (drawEdge) {
        painter.setPen(QColor(255, 255, 255));
        painter.drawLine(0, 0, thumbSize - 1, 0);
        painter.drawLine(0, 0, 0, thumbSize - 1);
        painter.setPen(QColor(128, 128, 128));
        painter.drawLine(thumbSize - 1, 0, thumbSize - 1, thumbSize - 1);
        painter.drawLine(0, thumbSize - 1, thumbSize - 1, thumbSize - 1);
    }
    const QRect rect = ThumbnailPlacement(image.width(), image.height(), thumbSize);
    if (placed)
        *placed = rect;
    if (!image.isNull()) {
        const bool scaled = rect.size() != image.size();
        if (!scaled || rect.width() < 2 || rect.height() < 2) {
            painter.drawImage(rect.topLeft(), image);
        } else {
            // Smooth scaling, done by the image itself so that the painter
            // only copies pixels.
            painter.drawImage(rect.topLeft(),
                              image.scaled(rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
    }
    return thumb;
}

TGetImagesThread::TGetImagesThread(std::shared_ptr<imaging::TImagesDecoder> decoder, std::shared_ptr<QRecursiveMutex> lock,
                                   bool drawEdge, const QColor& backgroundColor, int thumbSize)
    : decoder_(std::move(decoder)), lock_(std::move(lock)), drawEdge_(drawEdge), background_(backgroundColor),
      thumbSize_(std::max(thumbSize, 1))
{
    if (!lock_)
        lock_ = std::make_shared<QRecursiveMutex>();
}

TGetImagesThread::~TGetImagesThread()
{
    // Whoever frees a thread has waited for it; a running one is abandoned
    // instead (Abandon), never freed.
    requestInterruption();
    wait();
}

std::shared_ptr<imaging::TImagesDecoder> TGetImagesThread::Decoder() const
{
    QMutexLocker guard(&decoderGuard_);
    return decoder_;
}

void TGetImagesThread::announceCount()
{
    // The rule is the window's own arithmetic, run here so that the count
    // travels with the signal instead of being asked back synchronously.
    announced_ = CountRule ? CountRule(announced_, total_.load()) : announced_ + 1;
    emit OnCount(announced_, total_.load());
}

void TGetImagesThread::run()
{
    decoded_ = 0;
    announced_ = 0;
    std::shared_ptr<imaging::TImagesDecoder> decoder = Decoder();
    bool acquired = false;
    if (decoder && decoder->Ready) {
        {
            QMutexLocker locker(lock_.get());
            decoder->Acquire();
            acquired = true;
            total_ = decoder->GetCount();
        }
        announceCount();
        QImage image;
        for (int i = 0; i < total_.load(); ++i) {
            if (isInterruptionRequested())
                break;
            current_ = i;
            try {
                int result = -1;
                QString info;
                {
                    QMutexLocker locker(lock_.get());
                    if (decoder->Select(i, false) == 1) {
                        image = QImage();
                        result = decoder->DecodeToBitmap(image, i, true, info);
                    }
                }
                if (result != -1) {
                    ++decoded_;
                    if (announced_ < decoded_.load())
                        announceCount();
                    QRect placed;
                    const QImage thumb = DrawThumbnail(image, thumbSize_, background_, drawEdge_, &placed);
                    emit OnThumbnail(thumb, info, decoded_.load(), i, placed);
                }
            } catch (const std::exception&) {
                // The next candidate.
            }
            if (isInterruptionRequested())
                break;
            emit OnProgress(i);
        }
    }
    emit OnDone(decoded_.load());
    if (decoder && acquired) {
        QMutexLocker locker(lock_.get());
        decoder->Release();
    }
    if (decoded_.load() == 0) {
        // Nothing to show: the source is dropped here; the window frees its
        // own share when the done call reaches it.
        QMutexLocker guard(&decoderGuard_);
        decoder_.reset();
    }
    exitCode_ = 0;
}

int TGetImagesThread::WaitForEnd(bool longWait)
{
    const bool gui = QThread::currentThread() == QCoreApplication::instance()->thread();
    if (!gui) {
        const bool ended = longWait ? wait(QDeadlineTimer(5000)) : wait();
        return ended ? exitCode_.load() : WaitTimedOut;
    }
    QDeadlineTimer deadline(longWait ? 5000 : 1000);
    while (!wait(QDeadlineTimer(10))) {
        // Queued calls of this thread are served meanwhile, as the worker
        // may be waiting on nothing but its own progress.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        if (deadline.hasExpired())
            return isFinished() ? exitCode_.load() : WaitTimedOut;
    }
    return exitCode_.load();
}

void TGetImagesThread::Abandon()
{
    disconnect(this, nullptr, nullptr, nullptr);
    requestInterruption();
    // Connected before the test, so an end in between is not missed; a
    // second deleteLater is harmless.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    if (isFinished())
        deleteLater();
}

} // namespace tessivo::extractimages
