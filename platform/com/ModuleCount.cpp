#include "platform/com/Unknown.h"

namespace tessivo::platform::com {

namespace {
// Objects (handlers and factories) and server locks all count in g_holds,
// the one figure DllCanUnloadNow reads; the other two only tell them apart.
std::atomic<long> g_holds{0};
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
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

} // namespace tessivo::platform::com
