/*
 * Keeps the books for one page's rendering: what is wanted, pending, kept or failed.
 * RequestRendering asks WantsRendering, has the page kind make a task and queues it with the
 * handler; the finished task comes back through AcceptRenderedTask, after which KeepRendering
 * records and charges the result. Sizes are compared after RenderSize has reduced them to the cap,
 * and PendingTask is changed under the handler's queue lock.
 */
#include "reader/framework/DocPage.h"

#include "reader/framework/DocumentRenderHandler.h"
#include "reader/framework/RenderBudget.h"
#include "pdf/reader/parser/PdfTypes.h"

#include <algorithm>
#include <cmath>

namespace tessivo::reader {

TDocPage::TDocPage(TDocumentRenderHandler& handler, int index, int width, int height)
    : Handler(handler), Index(index), Width(width), Height(height)
{
}

// The budget knows the charge by this page's address, so the charge must not outlive the page.
TDocPage::~TDocPage() { TRenderBudget::Instance().Discharge(this); }

// A page turned by 270 in a document turned by 180 gives 450, normalised to 90.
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
    // A pending task comes first: a page that still keeps an old rendering while a new one is on
    // its way reports 1.
    if (PendingTask)
        return 1;
    return m_kept || m_failed ? 0 : 2;
}

// Expects a size already passed through RenderSize, since the failed size is taken from the task's
// reduced rectangle.
bool TDocPage::FailedAt(const QSize& size) const
{
    return m_failed && m_failedSize == size && m_failedRotation == EffectiveRotation();
}

qint64 TDocPage::RenderPixelCap()
{
    qint64 bytes = TRenderBudget::Instance().Limit();
    const qint64 engine = pdf::DefaultPDFLimits().MaxRenderMemory;
    if (engine > 0)
        bytes = std::min(bytes, engine);
    // Four bytes a pixel, so 400 bytes allow 100 pixels. The floor of 1 keeps the cap positive for
    // RenderSize.
    return std::max<qint64>(1, bytes / 4);
}

QSize TDocPage::RenderSize(const QSize& size)
{
    const qint64 pixels = qint64(size.width()) * size.height();
    const qint64 cap = RenderPixelCap();
    if (size.isEmpty() || pixels <= cap)
        return size;
    // Both sides shrink by the root of the ratio: with a cap of 1,000,000, a size of 2000 x 2000
    // gives k = 0.5 and 1000 x 1000. The floor of 1 keeps a very thin page from losing a side.
    const double k = std::sqrt(double(cap) / double(pixels));
    return QSize(std::max(1, int(size.width() * k)), std::max(1, int(size.height() * k)));
}

bool TDocPage::WantsRendering(const QSize& wanted)
{
    if (wanted.isEmpty())
        return false;
    // A page far zoomed in renders at the cap, never past it.
    const QSize size = RenderSize(wanted);
    const int rotation = EffectiveRotation();
    if (m_kept && m_keptSize == size && m_keptRotation == rotation)
        return false;
    if (FailedAt(size))
        return false;
    std::lock_guard<TQueueLock> lock(Handler.QueueLock());
    // A cancelled pending task counts as none, so the page may ask again at the same size.
    return !(PendingTask && !PendingTask->Cancelled && PendingTask->Rect.size() == size &&
             PendingTask->Rotation == rotation);
}

bool TDocPage::RequestRendering(const QRect& shown)
{
    if (!WantsRendering(shown.size()))
        return false;
    const QRect rect(shown.topLeft(), RenderSize(shown.size()));
    TWorkTaskPtr task = NewRenderTask(rect, EffectiveRotation());
    if (!task)
        return false;
    // All fields are set before queueing, as the worker may start the task at once; QueueTask also
    // needs Page to replace the page's earlier request.
    task->Page = this;
    task->Rect = rect;
    task->Rotation = EffectiveRotation();
    task->InSight = Visible;
    Handler.QueueTask(task);
    return true;
}

void TDocPage::CancelPendingTask()
{
    std::lock_guard<TQueueLock> lock(Handler.QueueLock());
    if (PendingTask) {
        // The queue may still hold the task, so it is flagged as well as forgotten; the worker
        // drops it when it gets there.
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
    // Tested before Failed, so that a cancelled rendering is never remembered as a failure.
    if (task->Cancelled)
        return TRenderOutcome::Released;
    if (task->Failed) {
        m_failed = true;
        m_failedSize = task->Rect.size();
        // The task's rotation, not the page's present one: the page may have been turned since the
        // task was queued.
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
