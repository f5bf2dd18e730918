/* The clock that bounds a render: MuPDF polls its cookie while it interprets
 * a page, and a thread of our own raises the cookie's abort flag when the
 * render's time is up. */
#define _GNU_SOURCE 1
#include "EngineInternal.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

struct tpe_watchdog {
    pthread_mutex_t mutex;
    pthread_cond_t stop;
    pthread_t thread;
    int stopped;
    fz_cookie* cookie;
    struct timespec deadline; /* CLOCK_MONOTONIC: a changed wall clock does not count */
};

static void* watch(void* arg)
{
    struct tpe_watchdog* w = arg;
    pthread_mutex_lock(&w->mutex);
    while (!w->stopped) {
        if (pthread_cond_timedwait(&w->stop, &w->mutex, &w->deadline) == ETIMEDOUT) {
            if (!w->stopped)
                __atomic_store_n(&w->cookie->abort, 1, __ATOMIC_RELAXED);
            break;
        }
    }
    pthread_mutex_unlock(&w->mutex);
    return NULL;
}

struct tpe_watchdog* tpe_watchdog_start(fz_cookie* cookie, unsigned long ms)
{
    struct tpe_watchdog* w = calloc(1, sizeof *w);
    if (!w)
        return NULL;
    w->cookie = cookie;
    clock_gettime(CLOCK_MONOTONIC, &w->deadline);
    w->deadline.tv_sec += (time_t)(ms / 1000);
    w->deadline.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (w->deadline.tv_nsec >= 1000000000L) {
        w->deadline.tv_sec += 1;
        w->deadline.tv_nsec -= 1000000000L;
    }
    pthread_condattr_t attr;
    int ok = pthread_condattr_init(&attr) == 0;
    if (ok) {
        ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
             pthread_cond_init(&w->stop, &attr) == 0;
        pthread_condattr_destroy(&attr);
    }
    if (!ok) {
        free(w);
        return NULL;
    }
    pthread_mutex_init(&w->mutex, NULL);
    if (pthread_create(&w->thread, NULL, watch, w) != 0) {
        pthread_cond_destroy(&w->stop);
        pthread_mutex_destroy(&w->mutex);
        free(w);
        return NULL;
    }
    return w;
}

void tpe_watchdog_stop(struct tpe_watchdog* w)
{
    if (!w)
        return;
    pthread_mutex_lock(&w->mutex);
    w->stopped = 1;
    pthread_cond_signal(&w->stop);
    pthread_mutex_unlock(&w->mutex);
    /* Joined before the library can be unloaded under the thread. */
    pthread_join(w->thread, NULL);
    pthread_cond_destroy(&w->stop);
    pthread_mutex_destroy(&w->mutex);
    free(w);
}
