/* Shared state of the engine library: the one MuPDF context, the lock that
 * serialises every exported call, the handles' layouts and the calling
 * thread's last error. Each group of exported functions lives in its own
 * file and reaches MuPDF only through this state. */
#ifndef TESSIVO_PDFENGINE_INTERNAL_H
#define TESSIVO_PDFENGINE_INTERNAL_H

#define TESSIVO_PDFENGINE_BUILD 1
#include "tessivo_pdfengine.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <time.h>

struct tpe_document {
    pdf_document* pdf;
    fz_stream* stream;
    int refs;   /* the document itself plus each open page */
    int closed; /* FPDF_CloseDocument called; freed with its last page */
    int* page_objects; /* object numbers of the page leaves, in page order */
    int page_count;
    int no_page_reason; /* TPE_NOPAGE_*, when page_count is 0 */
    unsigned long render_ms;  /* time one page may take to draw; 0: no limit */
    size_t render_bytes;      /* what MuPDF may take for one page; 0: no limit */
};

struct tpe_page {
    struct tpe_document* doc;
    fz_page* page;
    int index;
    fz_rect bounds; /* crop box clipped to media box, /Rotate applied */
    int blending; /* how the content blends (Render.c), 0 until the first render */
    struct tpe_progress* progress; /* a rendering begun by FPDF_RenderPageBitmap_Start */
    struct tpe_pageobject* objects; /* listed by FPDFPage_CountObjects, NULL until then */
    int object_count;
    char render_failure[256]; /* why its last rendering failed, empty when it did not */
};

/* Frees the page's object list. Lock held. */
void tpe_drop_page_objects(struct tpe_page* page);

/* Ends the page's progressive rendering, if any. Lock held. */
void tpe_end_progress(struct tpe_page* page);

struct tpe_bitmap {
    int width;
    int height;
    int format;
    int stride;
    unsigned char* buffer;
    int owns_buffer;
    int opaque; /* a fill made every pixel's alpha 255 (32-bit formats) */
};

/* Lock held for the whole of every exported call. Re-entrant, so that a
 * caller's read routine may call back into the library. */
void tpe_lock(void);
void tpe_unlock(void);

/* The context, or NULL before FPDF_InitLibrary. Only with the lock held. */
fz_context* tpe_ctx(void);

void tpe_set_error(unsigned long code);

/* Objects that hold MuPDF state; the context is not dropped while any lives. */
void tpe_object_created(void);
void tpe_object_released(void);

void tpe_release_document(struct tpe_document* doc); /* lock held */

/* An explicit destination array: names and strings are looked up in the
 * document's name tree and /Dests, a dictionary gives its /D. NULL when
 * none. Lock held; MuPDF may throw. */
pdf_obj* tpe_resolve_dest(fz_context* ctx, pdf_document* doc, pdf_obj* dest);

/* The 0-based page a destination array names: a page of this document, or
 * the number a destination into another document gives; -1 for none. Lock
 * held; MuPDF may throw. */
int tpe_dest_page_index(fz_context* ctx, struct tpe_document* document, pdf_obj* dest);

/* Page space to bitmap space: the page's box, turned by rotate quarter turns
 * clockwise, scaled onto the rectangle (x, y, w, h). 0 for an empty box. */
int tpe_page_matrix(const struct tpe_page* page, int x, int y, int w, int h, int rotate,
                    fz_matrix* out);

/* PDF user space to bitmap space: the page's own transform (its box and
 * /Rotate, origin top left) followed by tpe_page_matrix. 0 for an empty box.
 * Lock held; MuPDF may throw. */
int tpe_user_matrix(fz_context* ctx, const struct tpe_page* page, int x, int y, int w, int h, int rotate,
                    fz_matrix* out);

/* Limits of a document until TPE_SetDocumentLimits changes them. */
#define TPE_DEFAULT_RENDER_MS 20000ul
#define TPE_DEFAULT_RENDER_BYTES ((size_t)2 << 30)

/* MuPDF's allocations during a render: at most extra bytes beyond what it
 * holds at the start; past that they fail. end answers whether any failed,
 * and restores the budget that begin found. Lock held. */
struct tpe_budget {
    size_t ceiling;
    int refused;
};
struct tpe_budget tpe_memory_budget_begin(size_t extra);
int tpe_memory_budget_end(struct tpe_budget saved);

/* The time limit of one call: arming sets cookie->abort once ms
 * milliseconds have passed, until the call disarms it. The record lives on
 * the caller's stack from arm to disarm; calls nested through a read
 * routine arm their own. Arming answers 0 when the library's watchdog
 * thread cannot be had (the call then fails). */
struct tpe_watch {
    fz_cookie* cookie;
    struct timespec deadline; /* CLOCK_MONOTONIC */
    int fired;
    /* Asked every TPE_POLL_MS from the watchdog thread while armed, when
     * set: an answer of non-zero aborts the call too, and sets paused
     * instead of fired. */
    int (*poll)(void* arg);
    void* poll_arg;
    struct timespec next_poll;
    int paused;
    struct tpe_watch* next;
};
#define TPE_POLL_MS 10
int tpe_watch_arm(struct tpe_watch* watch, fz_cookie* cookie, unsigned long ms);
/* The same with a poll (which may be NULL). */
int tpe_watch_arm_polled(struct tpe_watch* watch, fz_cookie* cookie, unsigned long ms,
                         int (*poll)(void* arg), void* poll_arg);
/* Whether the call was aborted by its poll, read after disarming. */
int tpe_watch_paused(struct tpe_watch* watch);
void tpe_watch_disarm(struct tpe_watch* watch);
/* Ends the watchdog thread; the next armed call starts it again. Called
 * when the context is dropped, with nothing armed. */
void tpe_watchdog_shutdown(void);

#endif
