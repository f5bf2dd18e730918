/* Library start and end, the process-wide lock and the last error. */
#define _GNU_SOURCE 1
#include "EngineInternal.h"

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

static pthread_mutex_t g_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static fz_context* g_ctx;
static long g_live_objects;
static UNSUPPORT_INFO* g_unsupported_handler;
/* Initial-exec TLS: a few bytes of the static TLS that the loader keeps for
 * libraries opened at run time, instead of dynamically allocated TLS, which
 * leak checkers trip over. */
static _Thread_local unsigned long t_last_error __attribute__((tls_model("initial-exec")));

void tpe_lock(void) { pthread_mutex_lock(&g_lock); }
void tpe_unlock(void) { pthread_mutex_unlock(&g_lock); }
fz_context* tpe_ctx(void) { return g_ctx; }
void tpe_set_error(unsigned long code) { t_last_error = code; }
void tpe_object_created(void) { ++g_live_objects; }
void tpe_object_released(void) { --g_live_objects; }

/* MuPDF's allocations, counted so that a render can be held to a budget.
 * Every block carries its sizes in front of it; the counters are only
 * touched with the lock held, as the context is used by one caller at a
 * time. */
typedef union {
    struct {
        size_t size;     /* asked for */
        size_t capacity; /* allocated and counted */
    } s;
    max_align_t align;
} block_header;

/* The room past what was asked stays out of reach under the address
 * checker, as the end of a block of the asked size would. */
#if defined(__SANITIZE_ADDRESS__)
#define TPE_ADDRESS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TPE_ADDRESS_CHECKED 1
#endif
#endif
#if defined(TPE_ADDRESS_CHECKED)
#include <sanitizer/asan_interface.h>
static void set_used(block_header* block, size_t size)
{
    char* data = (char*)(block + 1);
    ASAN_UNPOISON_MEMORY_REGION(data, size);
    ASAN_POISON_MEMORY_REGION(data + size, block->s.capacity - size);
    block->s.size = size;
}
#else
static void set_used(block_header* block, size_t size) { block->s.size = size; }
#endif

static size_t g_engine_bytes;             /* held by MuPDF now */
static size_t g_engine_ceiling = SIZE_MAX; /* what it may hold during a render */
static int g_engine_refused;              /* an allocation met the ceiling */

static int fits_ceiling(size_t held, size_t size)
{
    return size <= SIZE_MAX - sizeof(block_header) && held <= g_engine_ceiling &&
           size <= g_engine_ceiling - held;
}

static int within_ceiling(size_t held, size_t size)
{
    if (size > SIZE_MAX - sizeof(block_header))
        return 0;
    if (held > g_engine_ceiling || size > g_engine_ceiling - held) {
        /* MuPDF empties its caches and asks again; what still fails leaves
         * out part of the page, so the whole render counts as failed. */
        g_engine_refused = 1;
        return 0;
    }
    return 1;
}

static void* counted_malloc(void* user, size_t size)
{
    (void)user;
    if (!within_ceiling(g_engine_bytes, size))
        return NULL;
    block_header* block = malloc(sizeof *block + size);
    if (!block)
        return NULL;
    block->s.capacity = size;
    set_used(block, size);
    g_engine_bytes += size;
    return block + 1;
}

static void counted_free(void* user, void* ptr)
{
    (void)user;
    if (!ptr)
        return;
    block_header* block = (block_header*)ptr - 1;
    g_engine_bytes -= block->s.capacity;
    set_used(block, block->s.capacity); /* the allocator sees the whole block again */
    free(block);
}

/* MuPDF grows some arrays by a fixed number of items (a text span by a few
 * dozen glyphs), so one long line of text would be copied again at every
 * step. A block that grows past a few kilobytes is given half as much again
 * as asked, so such growth costs linear time; the room is counted as held. */
enum { GROWTH_SLACK_FROM = 4096 };

static void* counted_realloc(void* user, void* ptr, size_t size)
{
    if (!ptr)
        return counted_malloc(user, size);
    if (size == 0) {
        counted_free(user, ptr);
        return NULL;
    }
    block_header* block = (block_header*)ptr - 1;
    const size_t old = block->s.capacity;
    /* Within the room already there, unless most of it would lie idle. */
    if (size <= old && size >= old / 4) {
        set_used(block, size);
        return ptr;
    }
    size_t capacity = size;
    if (size > old && size >= GROWTH_SLACK_FROM && size <= (SIZE_MAX - sizeof *block) / 3 * 2 &&
        fits_ceiling(g_engine_bytes, size + size / 2 - old))
        capacity = size + size / 2;
    if (capacity > old && !within_ceiling(g_engine_bytes, capacity - old))
        return NULL;
    set_used(block, old); /* realloc copies the whole block */
    block_header* grown = realloc(block, sizeof *grown + capacity);
    if (!grown) {
        set_used(block, block->s.size);
        return NULL;
    }
    grown->s.capacity = capacity;
    set_used(grown, size);
    g_engine_bytes = g_engine_bytes - old + capacity;
    return grown + 1;
}

static const fz_alloc_context g_counted_alloc = {NULL, counted_malloc, counted_realloc,
                                                 counted_free};

struct tpe_budget tpe_memory_budget_begin(size_t extra)
{
    const struct tpe_budget saved = {g_engine_ceiling, g_engine_refused};
    const size_t ceiling =
        extra > SIZE_MAX - g_engine_bytes ? SIZE_MAX : g_engine_bytes + extra;
    /* A render started from inside another (a read routine calling back)
     * stays within the outer one's budget too. */
    if (ceiling < g_engine_ceiling)
        g_engine_ceiling = ceiling;
    g_engine_refused = 0;
    return saved;
}

int tpe_memory_budget_end(struct tpe_budget saved)
{
    const int refused = g_engine_refused;
    g_engine_ceiling = saved.ceiling;
    g_engine_refused = saved.refused || refused;
    return refused;
}

/* MuPDF writes warnings and errors to standard error; the callers report
 * failures themselves, through results and FPDF_GetLastError. */
static void quiet(void* user, const char* message)
{
    (void)user;
    (void)message;
}

void FPDF_InitLibrary(void)
{
    tpe_lock();
    if (!g_ctx) {
        g_ctx = fz_new_context(&g_counted_alloc, NULL, FZ_STORE_DEFAULT);
        if (g_ctx) {
            fz_set_warning_callback(g_ctx, quiet, NULL);
            fz_set_error_callback(g_ctx, quiet, NULL);
        }
    }
    tpe_unlock();
}

void FPDF_DestroyLibrary(void)
{
    tpe_lock();
    /* Documents or pages still open keep the context: dropping it under them
     * would leave their handles pointing at freed memory. */
    if (g_ctx && g_live_objects == 0) {
        fz_drop_context(g_ctx);
        g_ctx = NULL;
        tpe_watchdog_shutdown();
    }
    tpe_unlock();
}

FPDF_DWORD FPDF_GetLastError(void) { return t_last_error; }

FPDF_BOOL FSDK_SetUnSpObjProcessHandler(UNSUPPORT_INFO* unsp_info)
{
    if (!unsp_info || unsp_info->version != 1)
        return 0;
    tpe_lock();
    g_unsupported_handler = unsp_info;
    tpe_unlock();
    return 1;
}
