// The image list that fills itself with the thumbnails a list view asks for.

#include "shellsvc/thumbpool/ThumbnailPool.h"

#include "core/graphics/GraphicsUtils.h"
#include "imaging/pictures/WICImage.h"

#include <QMetaMethod>
#include <QPainter>

namespace tessivo::shellsvc {

TShellFileThumbnailImageList::TShellFileThumbnailImageList(int width, int height, QObject* parent)
    : QObject(parent), width_(width), height_(height)
{
}

TShellFileThumbnailImageList::~TShellFileThumbnailImageList()
{
    // The pool first: its completions call back into this list.
    pool_.reset();
}

// Returns -1 while the thumbnail is pending. The -1 stored in the map also stops repeated requests
// from queuing the file again; a task that fails leaves it there, so the file is not retried until
// Clear.
int TShellFileThumbnailImageList::GetThumbnailIndex(const QString& fileName, const QVariant& userData)
{
    const QString name = fileName.toLower();
    const auto found = FileMap.constFind(name);
    if (found != FileMap.constEnd())
        return found.value();
    // Worker threads start only with the first name not yet in the map.
    if (!pool_)
        pool_ = std::make_unique<TGetShellFileThumbnailTaskExecuteThreadPool>(holdWorkers_);
    FileMap.insert(name, -1);
    auto task = std::make_shared<TCustomGetShellFileThumbnailTask>(
        fileName, width_, height_, [this](const TThumbnailTaskPtr& done) { ThumbnailDone(done); }, userData, 0);
    ++requests_;
    pool_->AddTask(task);
    return -1;
}

// The pool goes first, so completions of earlier tasks are dropped and cannot append to the
// emptied list. Indexes handed out before are no longer valid.
void TShellFileThumbnailImageList::Clear()
{
    if (pool_)
        pool_->Clear();
    FileMap.clear();
    images_.clear();
}

QImage TShellFileThumbnailImageList::FitThumbnail(const QImage& bitmap, int width, int height)
{
    if (bitmap.isNull() || width <= 0 || height <= 0)
        return {};
    const TRect target = FitSizeInRect(TRect{0, 0, width, height}, bitmap.width(), bitmap.height());
    // The lower bound of 1 matters for extreme shapes: 1000 x 1 fitted to a width of 100 would
    // otherwise have a height near 0.
    const QImage scaled =
        imaging::WICResizeHBitmap(bitmap, std::max(1, RectWidth(target)), std::max(1, RectHeight(target)), true);
    if (scaled.isNull())
        return {};
    // Every result has the full cell size, with transparent pixels around the picture.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QPoint(target.Left, target.Top), scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    painter.end();
    return image;
}

void TShellFileThumbnailImageList::ThumbnailDone(const TThumbnailTaskPtr& task)
{
    if (task->Status != S_OK)
        return;
    // Cancelling removes only queued references, so a task a worker had already taken can still
    // arrive here.
    if (task->Cancelled) {
        task->Bitmap = QImage();
        return;
    }
    const QImage image = FitThumbnail(task->Bitmap, width_, height_);
    task->Bitmap = QImage();
    if (image.isNull())
        return;
    // Images are only appended, so an index stays valid until Clear.
    images_.append(image);
    const int index = int(images_.size()) - 1;
    FileMap.insert(task->FileName.toLower(), index);
    // Changed is emitted only when nothing is connected to OnThumbnailAdded.
    if (isSignalConnected(QMetaMethod::fromSignal(&TShellFileThumbnailImageList::OnThumbnailAdded)))
        emit OnThumbnailAdded(index, task->UserData);
    else
        emit Changed();
}

} // namespace tessivo::shellsvc
