/* The clock that bounds a render or a text page: MuPDF polls its cookie
 * while it interprets a page, and one thread of the library raises the abort
 * flag of a call whose time is up.
 *
 * The thread is started by the first armed call and lives until the context
 * is dropped or the library is unloaded, so that no call starts or joins a
 * thread of its own. A call arms it with its cookie and deadline and
 * disarms it when done; the thread sleeps on a condition variable until the
 * earliest deadline armed. Arming wakes it only when the new deadline comes
 * before the one it sleeps towards: calls one after another with the same
 * limit never wake it, and a disarmed deadline at most wakes it once for
 * nothing. */
#define _GNU_SOURCE 1
#include "EngineInternal.h"

#include <pthread.h>
#include <stdint.h>
#include <time.h>

static pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_wake; /* on CLOCK_MONOTONIC: a changed wall clock does not count */
static pthread_t g_thread;
static int g_running;  /* the thread was started and not yet joined */
static int g_stopping; /* the thread is asked to end */
static int g_unloaded; /* the library is being unloaded: nothing is armed any more */
static struct tpe_watch* g_armed;
/* What the thread sleeps towards; far in the future when nothing is armed. */
static struct timespec g_sleeps_until;

static const struct timespec g_never = {INT64_MAX / 2, 0};

static int earlier(const struct timespec* a, const struct timespec* b)
{
    return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec);
}

static void add_ms(struct timespec* t, unsigned long ms);

static void* watch_calls(void* arg)
{
    (void)arg;
    pthread_mutex_lock(&g_mutex);
    while (!g_stopping) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        struct timespec next = g_never;
        for (struct tpe_watch* w = g_armed; w; w = w->next) {
            if (w->fired || w->paused)
                continue;
            if (w->poll && !earlier(&now, &w->next_poll)) {
                /* The caller's question is quick (a flag, a clock) and made
                 * with nothing of the engine locked by this thread. */
                if (w->poll(w->poll_arg)) {
                    __atomic_store_n(&w->cookie->abort, 1, __ATOMIC_RELAXED);
                    w->paused = 1;
                    continue;
                }
                w->next_poll = now;
                add_ms(&w->next_poll, TPE_POLL_MS);
            }
            if (w->poll && earlier(&w->next_poll, &next))
                next = w->next_poll;
            if (!earlier(&now, &w->deadline)) {
                /* MuPDF reads the flag without a lock; an aligned int store
                 * is seen whole, and the call reads it again after
                 * disarming, under this mutex. */
                __atomic_store_n(&w->cookie->abort, 1, __ATOMIC_RELAXED);
                w->fired = 1;
            } else if (earlier(&w->deadline, &next)) {
                next = w->deadline;
            }
        }
        g_sleeps_until = next;
        if (earlier(&next, &g_never))
            pthread_cond_timedwait(&g_wake, &g_mutex, &next);
        else
            pthread_cond_wait(&g_wake, &g_mutex);
    }
    pthread_mutex_unlock(&g_mutex);
    return NULL;
}

/* With g_mutex held. */
static int start_thread(void)
{
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0)
        return 0;
    int ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
             pthread_cond_init(&g_wake, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!ok)
        return 0;
    g_stopping = 0;
    g_sleeps_until = g_never;
    if (pthread_create(&g_thread, NULL, watch_calls, NULL) != 0) {
        pthread_cond_destroy(&g_wake);
        return 0;
    }
    g_running = 1;
    return 1;
}

static void add_ms(struct timespec* t, unsigned long ms)
{
    /* A limit of years is as good as none; it keeps the sum in range. */
    const unsigned long max_ms = 100ul * 365 * 24 * 3600 * 1000;
    if (ms > max_ms)
        ms = max_ms;
    t->tv_sec += (time_t)(ms / 1000);
    t->tv_nsec += (long)(ms % 1000) * 1000000L;
    if (t->tv_nsec >= 1000000000L) {
        t->tv_sec += 1;
        t->tv_nsec -= 1000000000L;
    }
}

int tpe_watch_arm(struct tpe_watch* w, fz_cookie* cookie, unsigned long ms)
{
    return tpe_watch_arm_polled(w, cookie, ms, NULL, NULL);
}

int tpe_watch_paused(struct tpe_watch* w)
{
    pthread_mutex_lock(&g_mutex);
    const int paused = w->paused;
    pthread_mutex_unlock(&g_mutex);
    return paused;
}

int tpe_watch_arm_polled(struct tpe_watch* w, fz_cookie* cookie, unsigned long ms,
                         int (*poll)(void* arg), void* poll_arg)
{
    w->cookie = cookie;
    w->fired = 0;
    w->paused = 0;
    w->poll = poll;
    w->poll_arg = poll_arg;
    clock_gettime(CLOCK_MONOTONIC, &w->deadline);
    w->next_poll = w->deadline;
    add_ms(&w->next_poll, TPE_POLL_MS);
    add_ms(&w->deadline, ms);
    const struct timespec* wake = poll && earlier(&w->next_poll, &w->deadline) ? &w->next_poll : &w->deadline;
    pthread_mutex_lock(&g_mutex);
    if (g_unloaded || (!g_running && !start_thread())) {
        pthread_mutex_unlock(&g_mutex);
        return 0;
    }
    w->next = g_armed;
    g_armed = w;
    if (earlier(wake, &g_sleeps_until)) {
        g_sleeps_until = *wake;
        pthread_cond_signal(&g_wake);
    }
    pthread_mutex_unlock(&g_mutex);
    return 1;
}

void tpe_watch_disarm(struct tpe_watch* w)
{
    pthread_mutex_lock(&g_mutex);
    for (struct tpe_watch** p = &g_armed; *p; p = &(*p)->next) {
        if (*p == w) {
            *p = w->next;
            break;
        }
    }
    pthread_mutex_unlock(&g_mutex);
}

void tpe_watchdog_shutdown(void)
{
    pthread_mutex_lock(&g_mutex);
    if (!g_running) {
        pthread_mutex_unlock(&g_mutex);
        return;
    }
    g_stopping = 1;
    pthread_cond_signal(&g_wake);
    pthread_mutex_unlock(&g_mutex);
    pthread_join(g_thread, NULL);
    pthread_mutex_lock(&g_mutex);
    pthread_cond_destroy(&g_wake);
    g_running = 0;
    pthread_mutex_unlock(&g_mutex);
}

/* A library unloaded under a running thread would pull its code away from
 * under it: the thread is joined first, also when the program ends without
 * FPDF_DestroyLibrary. */
__attribute__((destructor)) static void end_watchdog_at_unload(void)
{
    pthread_mutex_lock(&g_mutex);
    g_unloaded = 1;
    pthread_mutex_unlock(&g_mutex);
    tpe_watchdog_shutdown();
}
