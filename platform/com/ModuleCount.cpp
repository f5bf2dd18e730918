#include "platform/com/Unknown.h"

#include <list>
#include <new>
#include <mutex>
#include <thread>

namespace tessivo::platform::com {

namespace {
// Objects (handlers and factories) and server locks all count in g_holds,
// the one figure DllCanUnloadNow reads; the other two only tell them apart.
std::atomic<long> g_holds{0};
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

struct ModuleThread {
    std::thread thread;
    bool workReturned = false;
};
std::mutex g_threadsMutex;
// Never destroyed: a thread still running when the process ends must be
// neither joined nor terminated by a static destructor. Built in the
// library's own storage rather than on the heap, which would go unreferenced
// (a leak) once the library is unloaded.
std::list<ModuleThread>& threads()
{
    alignas(std::list<ModuleThread>) static unsigned char storage[sizeof(std::list<ModuleThread>)];
    static auto* list = new (storage) std::list<ModuleThread>;
    return *list;
}

void joinAndUnlock(std::list<ModuleThread>& ended) noexcept
{
    for (ModuleThread& t : ended) {
        if (t.thread.joinable() && t.thread.get_id() != std::this_thread::get_id())
            t.thread.join();
        else if (t.thread.joinable())
            t.thread.detach(); // a thread cannot join itself; its lock goes all the same
        ModuleCount::unlock();
    }
}
} // namespace

void ModuleCount::objectCreated() noexcept
{
    ++g_objects;
    ++g_holds;
}
void ModuleCount::objectDestroyed() noexcept
{
    --g_objects;
    --g_holds;
}
void ModuleCount::lock() noexcept
{
    ++g_locks;
    ++g_holds;
}
void ModuleCount::unlock() noexcept
{
    // An unbalanced unlock must not make a later lock look released.
    long cur = g_locks.load();
    while (cur > 0 && !g_locks.compare_exchange_weak(cur, cur - 1)) {
    }
    if (cur > 0)
        --g_holds;
}
long ModuleCount::liveObjects() noexcept { return g_objects.load(); }
long ModuleCount::locks() noexcept { return g_locks.load(); }
bool ModuleCount::canUnload() noexcept { return g_holds.load() == 0; }

void ModuleCount::startThread(std::function<void()> work)
{
    // A process that never asks whether the library may go (a program, not
    // a host) still gets the ended threads' stacks back.
    reapEndedThreads();
    lock();
    std::lock_guard guard(g_threadsMutex);
    ModuleThread& entry = threads().emplace_back();
    try {
        // The new thread marks its entry under the mutex held here, so it
        // never sees the entry before its thread member is set.
        entry.thread = std::thread([work = std::move(work), self = &entry]() mutable {
            try {
                work();
            } catch (...) {
            }
            work = nullptr;
            std::lock_guard done(g_threadsMutex);
            self->workReturned = true;
        });
    } catch (...) {
        threads().pop_back();
        unlock();
        throw;
    }
}

void ModuleCount::reapEndedThreads() noexcept
{
    std::list<ModuleThread> ended;
    {
        std::lock_guard guard(g_threadsMutex);
        std::list<ModuleThread>& all = threads();
        for (auto it = all.begin(); it != all.end();) {
            const auto next = std::next(it);
            if (it->workReturned)
                ended.splice(ended.end(), all, it);
            it = next;
        }
    }
    joinAndUnlock(ended);
}

void ModuleCount::joinThreads() noexcept
{
    std::list<ModuleThread> started;
    {
        std::lock_guard guard(g_threadsMutex);
        started.splice(started.end(), threads());
    }
    joinAndUnlock(started);
}

} // namespace tessivo::platform::com
