#include "reader/framework/DocPage.h"

#include "reader/framework/DocumentRenderHandler.h"
#include "reader/framework/RenderBudget.h"

namespace tessivo::reader {

TDocPage::TDocPage(TDocumentRenderHandler& handler, int index, int width, int height)
    : Handler(handler), Index(index), Width(width), Height(height)
{
}

TDocPage::~TDocPage() { TRenderBudget::Instance().Discharge(this); }

int TDocPage::EffectiveRotation() const { return NormalizeRotation(Rotation + Handler.Rotation); }

int TDocPage::GetWidth()
{
    const int r = EffectiveRotation();
    return r == 90 || r == 270 ? Height : Width;
}

int TDocPage::GetHeight()
{
    const int r = EffectiveRotation();
    return r == 90 || r == 270 ? Width : Height;
}

int TDocPage::GetRenderState()
{
    if (PendingTask)
        return 1;
    return m_kept || m_failed ? 0 : 2;
}

bool TDocPage::FailedAt(const QSize& size) const
{
    return m_failed && m_failedSize == size && m_failedRotation == EffectiveRotation();
}

bool TDocPage::WantsRendering(const QSize& size)
{
    if (size.isEmpty())
        return false;
    const int rotation = EffectiveRotation();
    if (m_kept && m_keptSize == size && m_keptRotation == rotation)
        return false;
    if (FailedAt(size))
        return false;
    std::lock_guard<TQueueLock> lock(Handler.QueueLock());
    return !(PendingTask && !PendingTask->Cancelled && PendingTask->Rect.size() == size &&
             PendingTask->Rotation == rotation);
}

bool TDocPage::RequestRendering(const QRect& rect)
{
    if (!WantsRendering(rect.size()))
        return false;
    TWorkTaskPtr task = NewRenderTask(rect, EffectiveRotation());
    if (!task)
        return false;
    task->Page = this;
    task->Rect = rect;
    task->Rotation = EffectiveRotation();
    Handler.QueueTask(task);
    return true;
}

void TDocPage::CancelPendingTask()
{
    std::lock_guard<TQueueLock> lock(Handler.QueueLock());
    if (PendingTask) {
        PendingTask->Cancelled = true;
        PendingTask.reset();
    }
}

TDocPage::TRenderOutcome TDocPage::AcceptRenderedTask(const TWorkTaskPtr& task)
{
    {
        // Only the rendering the page waits for is forgotten: an older one
        // that was cancelled must not make the page forget its newer request.
        std::lock_guard<TQueueLock> lock(Handler.QueueLock());
        if (PendingTask == task)
            PendingTask.reset();
    }
    if (task->Cancelled)
        return TRenderOutcome::Released;
    if (task->Failed) {
        m_failed = true;
        m_failedSize = task->Rect.size();
        m_failedRotation = task->Rotation;
        return TRenderOutcome::Failed;
    }
    return TRenderOutcome::Shown;
}

void TDocPage::KeepRendering(const QSize& size, int rotation)
{
    m_kept = true;
    m_keptSize = size;
    m_keptRotation = rotation;
    m_failed = false;
    TRenderBudget::Instance().Charge(this, qint64(size.width()) * size.height() * 4);
}

void TDocPage::DiscardRendering()
{
    m_kept = false;
    m_keptSize = QSize();
    TRenderBudget::Instance().Discharge(this);
}

void TDocPage::TouchRendering()
{
    if (m_kept)
        TRenderBudget::Instance().Touch(this);
}

} // namespace tessivo::reader
