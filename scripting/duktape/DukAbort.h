#pragma once
// The heap's user data that Duktape hands to its time-out check: an abort
// flag that any thread may set. The check runs on every interrupt of the
// executor, so an endless loop stops within a few thousand instructions.

#ifdef __cplusplus
#include <atomic>
#include <cstddef>
struct TessivoDukHeapData {
    std::atomic<int> abort{0};                   // this heap's own stop request
    const std::atomic<int>* linked = nullptr;    // the site's, when the heap has one
    void* owner = nullptr;                       // the engine, for native functions
    // The heap's allocations are counted against a cap, so that a script
    // that allocates without end fails with a script error instead of
    // taking the process's memory.
    std::size_t heapLimit = 0;                   // bytes; 0: no cap
    std::size_t heapUsed = 0;
};
static_assert(sizeof(std::atomic<int>) == sizeof(int), "the C check reads the flag as an atomic int");
extern "C" int tessivo_duk_exec_timeout_check(void* udata);
#endif
