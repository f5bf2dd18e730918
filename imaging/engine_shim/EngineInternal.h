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

struct tpe_document {
    pdf_document* pdf;
    fz_stream* stream;
    int refs;   /* the document itself plus each open page */
    int closed; /* FPDF_CloseDocument called; freed with its last page */
};

struct tpe_page {
    struct tpe_document* doc;
    fz_page* page;
    int index;
    fz_rect bounds; /* crop box clipped to media box, /Rotate applied */
};

struct tpe_bitmap {
    int width;
    int height;
    int format;
    int stride;
    unsigned char* buffer;
    int owns_buffer;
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

#endif
