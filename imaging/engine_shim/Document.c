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
    /* The block read last holds the bytes before stm->pos: objects near one
     * another are read from it again instead of from the caller. */
    const int64_t held = stm->wp - st->buffer;
    if (pos <= stm->pos && pos >= stm->pos - held) {
        stm->rp = stm->wp - (stm->pos - pos);
        return;
    }
    stm->pos = pos;
    stm->rp = stm->wp = st->buffer;
}

static void access_drop(fz_context* ctx, void* state) { fz_free(ctx, state); }

/* Bounds of the page-tree walk, as the reader has them. */
#define MAX_PAGES 5000000
#define MAX_PAGE_TREE_DEPTH 1000

struct walk_frame {
    pdf_obj* node;
    pdf_obj* kids;
    int next;
    int length;
};

struct page_list {
    int* objects;
    int count, capacity;
};

static void add_page(fz_context* ctx, struct page_list* list, int object)
{
    if (list->count == list->capacity) {
        const int capacity = list->capacity ? 2 * list->capacity : 64;
        int* objects = realloc(list->objects, (size_t)capacity * sizeof *objects);
        if (!objects)
            fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
        list->objects = objects;
        list->capacity = capacity;
    }
    list->objects[list->count++] = object;
}

/* The page leaves of the tree in page order, by the rules of the reader's
 * walk, so that the library has the pages the program's own reader has: a
 * kid with /Kids is a node whatever its /Type says, and a node is expanded
 * once in a walk (one met again, an ancestor or a node named by two
 * parents, adds nothing), so the work follows the file's objects, never the
 * paths through them; a kid given in place (a dictionary in /Kids) is a page
 * or node like any other, and such a page becomes an object of its own in
 * the library's copy of the document, so that it is loaded and saved as one;
 * a page named a second time ends the walk with an error, as it does the
 * reader's; a kid that is neither a reference to a dictionary nor a
 * dictionary, or a leaf whose /Type is a name other than /Page, ends its
 * node's list. /Count is never read: it is only the file's word, and can be
 * anything (a number beyond 32 bits, for one). */
static void walk_page_tree(fz_context* ctx, pdf_document* pdf, struct page_list* list)
{
    pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/Pages");
    pdf_obj* root_kids = pdf_dict_get(ctx, root, PDF_NAME(Kids));
    if (!pdf_is_dict(ctx, root) || !pdf_is_array(ctx, root_kids))
        return;
    const int objects = pdf_xref_len(ctx, pdf);
    struct walk_frame* frames = malloc(MAX_PAGE_TREE_DEPTH * sizeof *frames);
    /* Per object number: 1 a node expanded, 2 a page listed. */
    unsigned char* expanded = calloc(objects > 0 ? (size_t)objects : 1, 1);
    if (!frames || !expanded) {
        free(frames);
        free(expanded);
        fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
    }
    fz_try(ctx)
    {
        const int root_num = pdf_to_num(ctx, root);
        if (root_num > 0 && root_num < objects)
            expanded[root_num] = 1;
        int depth = 0;
        frames[depth++] = (struct walk_frame){root, root_kids, 0, pdf_array_len(ctx, root_kids)};
        while (depth > 0 && list->count < MAX_PAGES) {
            struct walk_frame* f = &frames[depth - 1];
            if (f->next >= f->length) {
                --depth;
                continue;
            }
            pdf_obj* kid = pdf_array_get(ctx, f->kids, f->next++);
            const int in_place = !pdf_is_indirect(ctx, kid);
            if (!pdf_is_dict(ctx, kid)) {
                f->next = f->length;
                continue;
            }
            pdf_obj* kids = pdf_dict_get(ctx, kid, PDF_NAME(Kids));
            if (pdf_is_array(ctx, kids)) {
                if (depth == MAX_PAGE_TREE_DEPTH)
                    continue;
                /* A node given in place has one place: no other path leads
                 * to it. One past the depth limit is not marked: a shorter
                 * path may still reach it. */
                if (!in_place) {
                    const int num = pdf_to_num(ctx, kid);
                    if (num <= 0 || num >= objects || expanded[num])
                        continue;
                    expanded[num] = 1;
                }
                frames[depth++] = (struct walk_frame){kid, kids, 0, pdf_array_len(ctx, kids)};
                continue;
            }
            pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
            if (pdf_is_name(ctx, type) && !pdf_name_eq(ctx, type, PDF_NAME(Page))) {
                f->next = f->length;
                continue;
            }
            if (in_place) {
                pdf_obj* ref = pdf_add_object(ctx, pdf, kid);
                pdf_array_put_drop(ctx, f->kids, f->next - 1, ref);
                kid = ref;
            }
            const int num = pdf_to_num(ctx, kid);
            if (num > 0 && num < objects) {
                if (expanded[num] == 2)
                    fz_throw(ctx, FZ_ERROR_GENERIC, "the page tree lists object %d twice", num);
                expanded[num] = 2;
            }
            add_page(ctx, list, num);
        }
    }
    fz_always(ctx)
    {
        free(frames);
        free(expanded);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

/* Whether the crypt filter /Encrypt names under key leaves data as it is:
 * Identity (also where the key is absent), or a filter of /CF whose method
 * is None. */
static int crypt_filter_is_identity(fz_context* ctx, pdf_obj* encrypt, pdf_obj* key)
{
    pdf_obj* name = pdf_dict_get(ctx, encrypt, key);
    if (!name || pdf_name_eq(ctx, name, PDF_NAME(Identity)))
        return 1;
    if (!pdf_is_name(ctx, name))
        return 0;
    pdf_obj* filter = pdf_dict_get(ctx, pdf_dict_get(ctx, encrypt, PDF_NAME(CF)), name);
    return pdf_name_eq(ctx, pdf_dict_get(ctx, filter, PDF_NAME(CFM)), PDF_NAME(None));
}

/* An encryption that covers only embedded files (crypt filters, with
 * Identity for streams and strings): the document itself reads without a
 * password, which only its attachments need. */
static int only_attachments_encrypted(fz_context* ctx, pdf_document* pdf)
{
    pdf_obj* encrypt = pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Encrypt));
    if (!pdf_is_dict(ctx, encrypt) || pdf_to_int(ctx, pdf_dict_get(ctx, encrypt, PDF_NAME(V))) < 4)
        return 0;
    return crypt_filter_is_identity(ctx, encrypt, PDF_NAME(StmF)) &&
           crypt_filter_is_identity(ctx, encrypt, PDF_NAME(StrF));
}

/* Why the walk found no page, from what the catalog and the root of the
 * tree hold: said to the person who opened the file. */
static int no_page_reason(fz_context* ctx, pdf_document* pdf)
{
    pdf_obj* catalog = pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root));
    if (!pdf_is_dict(ctx, catalog))
        return TPE_NOPAGE_CATALOG;
    pdf_obj* root = pdf_dict_get(ctx, catalog, PDF_NAME(Pages));
    if (!pdf_is_dict(ctx, root))
        return TPE_NOPAGE_TREE;
    pdf_obj* kids = pdf_dict_get(ctx, root, PDF_NAME(Kids));
    if (!pdf_is_array(ctx, kids))
        return TPE_NOPAGE_KIDS;
    return pdf_array_len(ctx, kids) == 0 ? TPE_NOPAGE_EMPTY : TPE_NOPAGE_UNREADABLE;
}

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
    struct page_list pages = {NULL, 0, 0};
    unsigned long error = FPDF_ERR_SUCCESS;
    if (!doc) {
        tpe_set_error(FPDF_ERR_UNKNOWN);
        tpe_unlock();
        return NULL;
    }
    fz_var(stm);
    fz_var(pdf);
    fz_var(st);
    fz_var(pages);
    fz_try(ctx)
    {
        st = fz_malloc_struct(ctx, struct access_stream);
        st->access = pFileAccess;
        stm = fz_new_stream(ctx, st, access_next, access_drop);
        stm->seek = access_seek;
        stm->rp = stm->wp = st->buffer; /* nothing read yet */
        st = NULL; /* owned by the stream now */
        pdf = pdf_open_document_with_stream(ctx, stm);
        /* Without a password one try of the empty one (as user and as
           owner) is the whole check: asking whether a password is needed
           makes that very try, and trying "" after it only repeats it, which
           costs much on a revision 6 file. A given password is tried only
           when the empty one does not open the file. */
        const char* given = password ? password : "";
        const int refused = *given ? pdf_needs_password(ctx, pdf) && !pdf_authenticate_password(ctx, pdf, given)
                                   : !pdf_authenticate_password(ctx, pdf, "");
        if (refused && !only_attachments_encrypted(ctx, pdf)) {
            error = FPDF_ERR_PASSWORD;
        } else {
            walk_page_tree(ctx, pdf, &pages);
            if (pages.count == 0)
                doc->no_page_reason = no_page_reason(ctx, pdf);
        }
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
        free(pages.objects);
        free(doc);
        tpe_set_error(error);
        tpe_unlock();
        return NULL;
    }
    doc->pdf = pdf;
    doc->stream = stm;
    doc->page_objects = pages.objects;
    doc->page_count = pages.count;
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
    free(doc->page_objects);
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

int TPE_GetNoPageReason(FPDF_DOCUMENT document)
{
    if (!document)
        return TPE_NOPAGE_NONE;
    tpe_lock();
    const int reason = document->page_count > 0 ? TPE_NOPAGE_NONE : document->no_page_reason;
    tpe_unlock();
    return reason;
}

int FPDF_GetPageCount(FPDF_DOCUMENT document)
{
    if (!document)
        return 0;
    tpe_lock();
    const int count = document->page_count;
    tpe_unlock();
    return count;
}

/* The page's box in device space: crop box clipped to media box, turned by
 * /Rotate, origin at the top left. */
static int page_box(fz_context* ctx, const struct tpe_document* doc, int index, fz_rect* box)
{
    if (index < 0 || index >= doc->page_count)
        return 0;
    pdf_obj* volatile obj = NULL;
    volatile int ok = 0;
    fz_var(obj);
    fz_try(ctx)
    {
        obj = pdf_load_object(ctx, doc->pdf, doc->page_objects[index]);
        fz_rect media;
        fz_matrix ctm;
        pdf_page_obj_transform(ctx, obj, &media, &ctm);
        *box = fz_transform_rect(media, ctm);
        ok = 1;
    }
    fz_always(ctx) pdf_drop_obj(ctx, obj);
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
    const int ok = page_box(tpe_ctx(), document, page_index, &box);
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
    pdf_obj* volatile walked = NULL;
    fz_rect bounds = fz_empty_rect;
    fz_var(loaded);
    fz_var(walked);
    fz_try(ctx)
    {
        if (page_index < 0 || page_index >= document->page_count)
            fz_throw(ctx, FZ_ERROR_GENERIC, "no such page");
        /* By chapter and number MuPDF loads a page past the range it takes
         * from the root's /Count. It finds the page through the /Count of
         * the inner nodes on the way down, which a damaged tree makes lead
         * to another page or to none: what it finds must be the walk's
         * page, or this page is not to be had. */
        loaded = fz_load_chapter_page(ctx, (fz_document*)document->pdf, 0, page_index);
        walked = pdf_load_object(ctx, document->pdf, document->page_objects[page_index]);
        if (pdf_resolve_indirect(ctx, ((pdf_page*)loaded)->obj) != walked)
            fz_throw(ctx, FZ_ERROR_GENERIC, "not the page the walk found");
        bounds = fz_bound_page(ctx, loaded);
    }
    fz_always(ctx) pdf_drop_obj(ctx, walked);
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
    tpe_end_progress(page);
    tpe_drop_page_objects(page);
    fz_drop_page(tpe_ctx(), page->page);
    tpe_release_document(page->doc);
    free(page);
    tpe_object_released();
    tpe_unlock();
}
