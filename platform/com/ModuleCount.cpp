#include "platform/com/Unknown.h"

namespace tessivo::platform::com {

namespace {
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};
} // namespace

void ModuleCount::objectCreated() noexcept { ++g_objects; }
void ModuleCount::objectDestroyed() noexcept { --g_objects; }
void ModuleCount::lock() noexcept { ++g_locks; }
void ModuleCount::unlock() noexcept
{
    // An unbalanced unlock must not make a later lock look released.
    long cur = g_locks.load();
    while (cur > 0 && !g_locks.compare_exchange_weak(cur, cur - 1)) {
    }
}
long ModuleCount::liveObjects() noexcept { return g_objects.load(); }
long ModuleCount::locks() noexcept { return g_locks.load(); }
bool ModuleCount::canUnload() noexcept { return g_objects.load() == 0 && g_locks.load() == 0; }

} // namespace tessivo::platform::com
