/*
 * Runs a single worker loop that takes requests from the queue, reads the children from the debug
 * session without the lock, and posts the filled request to the receiver's thread. Add, Flush and
 * run share the queue, m_current and m_generation under m_mutex. The generation is checked twice,
 * once by the worker before it posts and again on the receiver's thread, where the shared atomic
 * copy is read because the worker object may be gone by then.
 */
#include "scripting/manager/DebugInfoWorker.h"

#include <QMetaObject>
#include <QTreeWidget>

namespace tessivo::scripting {

TGetDebugInfoWorkerThread::TGetDebugInfoWorkerThread(QObject* receiver, Deliver deliver)
    : m_receiver(receiver), m_deliver(std::move(deliver))
{
    setObjectName(QStringLiteral("GetDebugInfoWorker"));
}

TGetDebugInfoWorkerThread::~TGetDebugInfoWorkerThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_terminated = true;
        m_wake.notify_all();
    }
    // The thread is joined with the lock released, since run needs it to finish a request. The
    // Flush afterwards raises the generation, so results already posted are dropped when they
    // arrive.
    wait();
    Flush();
}

bool TGetDebugInfoWorkerThread::sameNode(const TInitDebugPropertyNodeData& a, const TInitDebugPropertyNodeData& b)
{
    return a.Tree == b.Tree && a.Node == b.Node;
}

bool TGetDebugInfoWorkerThread::Add(const std::shared_ptr<TInitDebugPropertyNodeData>& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_terminated)
        return false;
    // The request in work counts as a duplicate while its generation is current; after a Flush its
    // result will be dropped, so the node may be queued again.
    if (m_current && m_current->Generation == m_generation && sameNode(*m_current, *request))
        return false;
    for (const auto& queued : m_queue)
        if (sameNode(*queued, *request))
            return false;
    request->Generation = m_generation;
    m_queue.push_back(request);
    m_wake.notify_one();
    return true;
}

void TGetDebugInfoWorkerThread::Flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_generation;
    m_sharedGeneration->store(m_generation);
    m_queue.clear();
    if (m_current) {
        ++m_flushWaits;
        // The worker hands its result over by posting, so it finishes its
        // request whatever the waiting thread does; the wait releases the
        // lock while it lasts.
        m_idle.wait(lock, [this] { return !m_current; });
    }
}

quint64 TGetDebugInfoWorkerThread::Generation() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_generation;
}

int TGetDebugInfoWorkerThread::Pending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_queue.size()) + (m_current ? 1 : 0);
}

int TGetDebugInfoWorkerThread::FlushWaits() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flushWaits;
}

void TGetDebugInfoWorkerThread::run()
{
    for (;;) {
        std::shared_ptr<TInitDebugPropertyNodeData> request;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_terminated || !m_queue.empty(); });
            if (m_terminated)
                return;
            request = m_queue.front();
            m_queue.pop_front();
            m_current = request;
        }
        if (request->Session)
            request->Children = request->Session->members(request->Frame, request->Property, 0, -1);
        bool current = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The waiters in Flush are woken once m_current is empty, and the generation is
            // compared under the same lock.
            m_current.reset();
            current = request->Generation == m_generation;
            m_idle.notify_all();
        }
        QObject* receiver = m_receiver.data();
        if (!current || !receiver)
            continue;
        QMetaObject::invokeMethod(
            receiver,
            [generation = m_sharedGeneration, deliver = m_deliver, request] {
                // A Flush between the post and now made the result stale.
                if (request->Generation == generation->load())
                    deliver(request);
            },
            Qt::QueuedConnection);
    }
}

} // namespace tessivo::scripting
