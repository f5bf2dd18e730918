#pragma once
// TWorkTask: one unit of work of a document handler's worker thread.
// Tasks are shared: the queue, the worker, the done list and a page's
// pending request each hold a reference, so none of them can free a task
// under another.

#include "platform/com/ComPtr.h"
#include "platform/shell/ShellInterfaces.h"

#include <QRect>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessivo::reader {

class TDocumentRenderHandler;
class TDocPage;

enum TTaskKind : std::uint8_t {
    tkRender = 1,
    tkReleasePage = 2,
    tkReleaseBitmap = 3,
    tkLoadOutline = 4,
    tkOpen = 5,
    // A page's text, read after its first rendering has been handed over, so
    // that the page is on screen without waiting for its text.
    tkLoadText = 6,
};

class TWorkTask {
public:
    TWorkTask(TTaskKind kind, TDocumentRenderHandler* owner) : Kind(kind), Owner(owner) {}
    virtual ~TWorkTask() = default;
    TWorkTask(const TWorkTask&) = delete;
    TWorkTask& operator=(const TWorkTask&) = delete;

    // The result is no longer wanted; a running task stops early.
    std::atomic<bool> Cancelled{false};
    // Changed only while no thread runs the task (a cancelled rendering
    // comes back as a release).
    TTaskKind Kind;
    TDocumentRenderHandler* Owner;
    // tkOpen: the file or the stream to open (the stream wins).
    QString FileName;
    platform::com::ComPtr<IStream> Stream;
    std::uint32_t StreamSizeLow = 0, StreamSizeHigh = 0;
    // tkOpen: the password to try (the password panel sets it before it
    // queues the task again), and how the open ended: the kind's error code
    // (2: the file cannot be read, 3: not of the kind or damaged, 4: a
    // password is needed or wrong) with its message, 0 when it opened. A
    // rendering that failed says why in ErrorText.
    QString Password;
    int Error = 0;
    QString ErrorText;
    // tkRender: the page, the screen rectangle whose size is rendered and
    // the effective rotation in degrees it is rendered at.
    TDocPage* Page = nullptr;
    QRect Rect;
    int Rotation = 0;
    // tkRender: the page was on screen when it was asked for; its result is
    // handed to the window thread as soon as it is done, not batched.
    bool InSight = false;
    // Set by the worker for a rendering that ran, was not cancelled and
    // failed: it still reaches the window thread, so that the page
    // remembers the failure instead of asking again.
    std::atomic<bool> Failed{false};

    // True when the task produced a result for the window thread.
    virtual bool Run(TDocumentRenderHandler& handler) = 0;

    bool IsRelease() const { return Kind == tkReleasePage || Kind == tkReleaseBitmap; }
};

using TWorkTaskPtr = std::shared_ptr<TWorkTask>;
using TTaskList = std::vector<TWorkTaskPtr>;

} // namespace tessivo::reader
