/* Library start and end, the process-wide lock and the last error. */
#define _GNU_SOURCE 1
#include "EngineInternal.h"

#include <pthread.h>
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
        g_ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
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
