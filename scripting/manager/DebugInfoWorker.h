#pragma once
// Fetches the children of expanded Locals and watch nodes off the window's
// thread. Requests wait in a locked queue without duplicates; each result
// goes back to the window posted, never sent, together with the generation
// of the break it was asked for. Flush starts a new generation, drops the
// queue and waits for the request in work without holding the queue's
// lock, so a window that waits can never block the worker; a result of an
// older generation that arrives later is dropped by the window.

#include "scripting/debug/ScriptDebug.h"

#include <QPointer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QTreeWidget;

namespace tessivo::scripting {

// One queued request: the children of one node.
struct TInitDebugPropertyNodeData {
    std::shared_ptr<ScriptDebugSession> Session;
    int Frame = 0;
    QString Property;           // the parent's full name
    QPointer<QTreeWidget> Tree; // the node's tree
    quint64 Node = 0;           // the node's id in its tree
    quint64 Generation = 0;     // the break's, set by Add
    std::vector<DebugPropertyInfo> Children;
};

class TGetDebugInfoWorkerThread final : public QThread {
public:
    using Deliver = std::function<void(const std::shared_ptr<TInitDebugPropertyNodeData>&)>;
    // deliver runs on receiver's thread, for results of the current
    // generation only. Started by the caller.
    TGetDebugInfoWorkerThread(QObject* receiver, Deliver deliver);
    // Ends the thread and drops what is queued.
    ~TGetDebugInfoWorkerThread() override;

    // Queues the request unless one for the same node is queued or in work;
    // false when it was not queued.
    bool Add(const std::shared_ptr<TInitDebugPropertyNodeData>& request);
    // Drops every queued request and waits until none is in work.
    void Flush();
    quint64 Generation() const;
    // Requests queued or in work.
    int Pending() const;
    // The number of Flush calls that found a request in work (for tests).
    int FlushWaits() const;

protected:
    void run() override;

private:
    static bool sameNode(const TInitDebugPropertyNodeData& a, const TInitDebugPropertyNodeData& b);

    QPointer<QObject> m_receiver;
    Deliver m_deliver;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake, m_idle;
    std::deque<std::shared_ptr<TInitDebugPropertyNodeData>> m_queue;
    std::shared_ptr<TInitDebugPropertyNodeData> m_current;
    quint64 m_generation = 1;
    // Read by posted results, which may outlive the worker.
    std::shared_ptr<std::atomic<quint64>> m_sharedGeneration = std::make_shared<std::atomic<quint64>>(1);
    int m_flushWaits = 0;
    bool m_terminated = false;
};

} // namespace tessivo::scripting
