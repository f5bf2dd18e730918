/* The execution time-out check of our Duktape build: the heap's user data
 * starts with the heap's atomic abort flag and a pointer to the site's (the
 * layout of TessivoDukHeapData in DukAbort.h). */
#include <stdatomic.h>

int tessivo_duk_exec_timeout_check(void *udata)
{
    const struct {
        _Atomic int abort;
        const _Atomic int *linked;
    } *data = udata;
    if (!data)
        return 0;
    if (atomic_load_explicit(&data->abort, memory_order_relaxed))
        return 1;
    return data->linked && atomic_load_explicit(data->linked, memory_order_relaxed);
}
