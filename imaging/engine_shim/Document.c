/* Documents read through the caller's file access block, page counts, page
 * sizes, and pages. */
#include "EngineInternal.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* A MuPDF stream over FPDF_FILEACCESS: reads whole blocks of up to 64 KiB
 * through the caller's routine and remembers whether a read failed, so that
 * an open failing on it is reported as a file error, not a format error. */
struct access_stream {
    FPDF_FILEACCESS* access;
    int read_failed;
    unsigned char buffer[65536];
};

static int access_next(fz_context* ctx, fz_stream* stm, size_t wanted)
{
    struct access_stream* st = stm->state;
    (void)wanted;
    const int64_t length = (int64_t)st->access->m_FileLen;
    if (stm->pos >= length)
        return EOF;
    size_t n = sizeof st->buffer;
    if ((int64_t)n > length - stm->pos)
        n = (size_t)(length - stm->pos);
    if (!st->access->m_GetBlock(st->access->m_Param, (unsigned long)stm->pos, st->buffer,
                                (unsigned long)n)) {
        st->read_failed = 1;
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot read the document");
    }
    stm->rp = st->buffer;
    stm->wp = st->buffer + n;
    stm->pos += (int64_t)n;
    return *stm->rp++;
}

static void access_seek(fz_context* ctx, fz_stream* stm, int64_t offset, int whence)
{
    struct access_stream* st = stm->state;
    const int64_t length = (int64_t)st->access->m_FileLen;
    int64_t pos = offset;
    if (whence == SEEK_CUR)
        pos = stm->pos - (stm->wp - stm->rp) + offset;
    else if (whence == SEEK_END)
        pos = length + offset;
    if (pos < 0)
        pos = 0;
    if (pos > length)
        pos = length;
    stm->pos = pos;
    stm->rp = stm->wp = st->buffer;
}

static void access_drop(fz_context* ctx, void* state) { fz_free(ctx, state); }

static int message_mentions_encryption(const char* message)
{
    return message && (strstr(message, "crypt") || strstr(message, "security handler"));
}

FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* pFileAccess, FPDF_BYTESTRING password)
{
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    if (!ctx || !pFileAccess || !pFileAccess->m_GetBlock) {
        tpe_set_error(FPDF_ERR_UNKNOWN);
        tpe_unlock();
        return NULL;
    }
    struct tpe_document* doc = calloc(1, sizeof *doc);
    struct access_stream* st = NULL;
    fz_stream* volatile stm = NULL;
    pdf_document* volatile pdf = NULL;
    unsigned long error = FPDF_ERR_SUCCESS;
    if (!doc) {
        tpe_set_error(FPDF_ERR_UNKNOWN);
        tpe_unlock();
        return NULL;
    }
    fz_var(stm);
    fz_var(pdf);
    fz_var(st);
    fz_try(ctx)
    {
        st = fz_malloc_struct(ctx, struct access_stream);
        st->access = pFileAccess;
        stm = fz_new_stream(ctx, st, access_next, access_drop);
        stm->seek = access_seek;
        st = NULL; /* owned by the stream now */
        pdf = pdf_open_document_with_stream(ctx, stm);
        if (pdf_needs_password(ctx, pdf) &&
            !pdf_authenticate_password(ctx, pdf, password ? password : ""))
            error = FPDF_ERR_PASSWORD;
        else
            (void)pdf_count_pages(ctx, pdf); /* a broken page tree fails the open */
    }
    fz_catch(ctx)
    {
        const struct access_stream* state = stm ? stm->state : NULL;
        if (state && state->read_failed)
            error = FPDF_ERR_FILE;
        else if (message_mentions_encryption(fz_caught_message(ctx)))
            error = FPDF_ERR_SECURITY;
        else
            error = FPDF_ERR_FORMAT;
        if (st)
            fz_free(ctx, st);
    }
    if (error != FPDF_ERR_SUCCESS) {
        fz_drop_document(ctx, (fz_document*)pdf);
        fz_drop_stream(ctx, stm);
        free(doc);
        tpe_set_error(error);
        tpe_unlock();
        return NULL;
    }
    doc->pdf = pdf;
    doc->stream = stm;
    doc->refs = 1;
    doc->render_ms = TPE_DEFAULT_RENDER_MS;
    doc->render_bytes = TPE_DEFAULT_RENDER_BYTES;
    tpe_object_created();
    tpe_set_error(FPDF_ERR_SUCCESS);
    tpe_unlock();
    return doc;
}

void tpe_release_document(struct tpe_document* doc)
{
    if (--doc->refs > 0)
        return;
    fz_context* ctx = tpe_ctx();
    fz_drop_document(ctx, (fz_document*)doc->pdf);
    fz_drop_stream(ctx, doc->stream);
    free(doc);
    tpe_object_released();
}

void FPDF_CloseDocument(FPDF_DOCUMENT document)
{
    if (!document)
        return;
    tpe_lock();
    if (!document->closed) {
        document->closed = 1;
        tpe_release_document(document);
    }
    tpe_unlock();
}

FPDF_BOOL TPE_SetDocumentLimits(FPDF_DOCUMENT document, unsigned long render_ms,
                                unsigned long long render_bytes)
{
    if (!document)
        return 0;
    tpe_lock();
    document->render_ms = render_ms;
    document->render_bytes =
        render_bytes > (unsigned long long)SIZE_MAX ? SIZE_MAX : (size_t)render_bytes;
    tpe_unlock();
    return 1;
}

int FPDF_GetPageCount(FPDF_DOCUMENT document)
{
    if (!document)
        return 0;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    volatile int count = 0;
    fz_try(ctx) count = pdf_count_pages(ctx, document->pdf);
    fz_catch(ctx) count = 0;
    tpe_unlock();
    return count;
}

/* The page's box in device space: crop box clipped to media box, turned by
 * /Rotate, origin at the top left. */
static int page_box(fz_context* ctx, pdf_document* pdf, int index, fz_rect* box)
{
    volatile int ok = 0;
    fz_try(ctx)
    {
        if (index >= 0 && index < pdf_count_pages(ctx, pdf)) {
            pdf_obj* obj = pdf_lookup_page_obj(ctx, pdf, index);
            fz_rect media;
            fz_matrix ctm;
            pdf_page_obj_transform(ctx, obj, &media, &ctm);
            *box = fz_transform_rect(media, ctm);
            ok = 1;
        }
    }
    fz_catch(ctx) ok = 0;
    return ok;
}

int FPDF_GetPageSizeByIndex(FPDF_DOCUMENT document, int page_index, double* width,
                            double* height)
{
    if (!document || !width || !height)
        return 0;
    tpe_lock();
    fz_rect box;
    const int ok = page_box(tpe_ctx(), document->pdf, page_index, &box);
    if (ok) {
        *width = (double)box.x1 - box.x0;
        *height = (double)box.y1 - box.y0;
    }
    tpe_unlock();
    return ok;
}

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index)
{
    if (!document)
        return NULL;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    struct tpe_page* page = NULL;
    fz_page* volatile loaded = NULL;
    fz_rect bounds = fz_empty_rect;
    fz_var(loaded);
    fz_try(ctx)
    {
        if (page_index < 0 || page_index >= pdf_count_pages(ctx, document->pdf))
            fz_throw(ctx, FZ_ERROR_GENERIC, "no such page");
        loaded = fz_load_page(ctx, (fz_document*)document->pdf, page_index);
        bounds = fz_bound_page(ctx, loaded);
    }
    fz_catch(ctx)
    {
        fz_drop_page(ctx, loaded);
        loaded = NULL;
    }
    if (loaded) {
        page = calloc(1, sizeof *page);
        if (page) {
            page->doc = document;
            page->page = loaded;
            page->index = page_index;
            page->bounds = bounds;
            ++document->refs;
            tpe_object_created();
        } else {
            fz_drop_page(ctx, loaded);
        }
    }
    tpe_set_error(page ? FPDF_ERR_SUCCESS : FPDF_ERR_PAGE);
    tpe_unlock();
    return page;
}

void FPDF_ClosePage(FPDF_PAGE page)
{
    if (!page)
        return;
    tpe_lock();
    fz_drop_page(tpe_ctx(), page->page);
    tpe_release_document(page->doc);
    free(page);
    tpe_object_released();
    tpe_unlock();
}
