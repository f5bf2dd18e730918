#pragma once
// TDocPage: what every kind of page shares. It knows the page's size and
// its own rotation, the one rendering it wants (PendingTask), the size and
// rotation of the rendering it keeps, and the size and rotation at which
// its rendering failed, so that such a page shows its failed placeholder
// and is asked again only when the size or the rotation changes (or the
// document opens again, which makes new pages). Kept renderings are
// charged to the process's render budget.

#include "reader/framework/GenericDocument.h"
#include "reader/framework/WorkTask.h"

#include <QSize>

namespace tessivo::reader {

class TDocumentRenderHandler;

class TDocPage : public IGenericPage {
public:
    TDocPage(TDocumentRenderHandler& handler, int index, int width, int height);
    TDocPage(const TDocPage&) = delete;
    TDocPage& operator=(const TDocPage&) = delete;
    virtual ~TDocPage();

    TDocPage* GetObject() override { return this; }
    // Width and Height, exchanged for an effective rotation of 90 or 270.
    int GetWidth() override;
    int GetHeight() override;
    void Prefetch(const QRect& rect) override { RequestRendering(rect); }
    // 0 a rendering of the wanted size is kept (or failed), 1 one is
    // pending, 2 nothing is kept.
    int GetRenderState() override;

    TDocumentRenderHandler& Handler;
    const int Index;
    int Width, Height;   // page units, not rotated
    int Rotation = 0;    // the page's own rotation in degrees
    // Set by the page view while the page is on screen: the budget never
    // takes a visible page's rendering.
    bool Visible = false;
    // The rendering the page waits for; written under the queue lock.
    TWorkTaskPtr PendingTask;

    int EffectiveRotation() const;
    bool HasRendering() const { return m_kept; }
    QSize RenderingSize() const { return m_keptSize; }
    int RenderingRotation() const { return m_keptRotation; }
    // The rendering of this size failed at the current effective rotation.
    bool FailedAt(const QSize& size) const;
    // The size a rendering for a rectangle of this size is made at: the
    // same, or, past the render cap, the largest size of the same shape
    // within it; the page draws it stretched.
    static QSize RenderSize(const QSize& size);
    // Pixels a rendering may have: a quarter of the smaller of what the
    // document limits give the engine for a page and the render budget.
    static qint64 RenderPixelCap();
    // Whether a rendering of this size would be asked for: not when one is
    // kept or pending at that size and the current rotation, nor when it
    // failed at them.
    bool WantsRendering(const QSize& size);
    // Queues a rendering for rect (at RenderSize of its size) when one is
    // wanted; true when queued.
    bool RequestRendering(const QRect& rect);
    // Cancels and forgets the pending rendering (queue lock taken).
    void CancelPendingTask();

    enum class TRenderOutcome { Shown, Released, Failed };
    // The window thread's first step with a finished rendering: the page
    // stops waiting for it (when it was the one wanted), a failure is
    // remembered. Shown: the caller moves the result in and calls
    // KeepRendering; Released: the caller lets the data go.
    TRenderOutcome AcceptRenderedTask(const TWorkTaskPtr& task);
    // The page now keeps a rendering of this size and rotation, charged to
    // the budget at 4 bytes a pixel.
    void KeepRendering(const QSize& size, int rotation);
    // The page no longer keeps its rendering (budget discharged).
    void DiscardRendering();
    // The kept rendering was drawn now.
    void TouchRendering();

protected:
    // The kind's render task for rect at that effective rotation.
    virtual TWorkTaskPtr NewRenderTask(const QRect& rect, int rotation) = 0;

private:
    bool m_kept = false;
    QSize m_keptSize;
    int m_keptRotation = 0;
    bool m_failed = false;
    QSize m_failedSize;
    int m_failedRotation = 0;
};

} // namespace tessivo::reader
