/* Page rotation, page-to-device mapping, and saving a copy of a document. */
#include "EngineInternal.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <stdint.h>

/* Edits and saves an open document and answers questions about it: a page's rotation, where a
   point lands on the device, how many signature fields there are. Work on MuPDF objects is done
   between tpe_lock and tpe_unlock, and MuPDF's exceptions are caught before the unlock, so a
   caller sees a return value or the stored error instead. A rotation set on a page changes the
   document in memory, and a later save writes it out. Both ways of saving end in write_block,
   which feeds the caller's writer and keeps the byte count and failure flag in one state record. */
FPDF_BITMAP FPDFBitmap_Create(int width, int height, int alpha)
{
    return FPDFBitmap_CreateEx(width, height, alpha ? FPDFBitmap_BGRA : FPDFBitmap_BGRx, NULL, 0);
}

FPDF_BOOL FPDFPage_HasTransparency(FPDF_PAGE page)
{
    if (!page)
        return 0;
    tpe_lock();
    const int transparency = ((pdf_page*)page->page)->transparency != 0;
    tpe_unlock();
    return transparency;
}

/* Quarter turns, 0 to 3, from the page's own /Rotate or one inherited from the page tree. A null
   page gives -1, while a value that cannot be read counts as 0. */
int FPDFPage_GetRotation(FPDF_PAGE page)
{
    if (!page)
        return -1;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    volatile int quarter = 0;
    fz_try(ctx)
    {
        const int degrees = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, ((pdf_page*)page->page)->obj,
                                                                     PDF_NAME(Rotate)));
        /* As MuPDF draws it: whole quarter turns, others count as none. */
        const int normal = ((degrees % 360) + 360) % 360;
        /* Adding 360 before the second remainder brings negative angles into range: -90 becomes
           270 and gives 3, 450 becomes 90 and gives 1, and 45 gives 0. */
        quarter = normal % 90 == 0 ? normal / 90 : 0;
    }
    fz_catch(ctx) quarter = 0;
    tpe_unlock();
    return quarter;
}

void FPDFPage_SetRotation(FPDF_PAGE page, int rotate)
{
    if (!page || rotate < 0 || rotate > 3)
        return;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    fz_try(ctx)
    {
        /* Written into the page's own dictionary, so it overrides an inherited angle and leaves
           sibling pages alone. */
        pdf_dict_put_int(ctx, ((pdf_page*)page->page)->obj, PDF_NAME(Rotate), 90 * rotate);
        /* The bounds were stored when the page was loaded. A quarter turn swaps width and height,
           so they must be taken again. */
        page->bounds = fz_bound_page(ctx, page->page);
    }
    fz_catch(ctx) { /* the page stays as it was */ }
    tpe_unlock();
}

/* The outputs are written only when the result is 1; on failure they keep what the caller had in
   them. */
FPDF_BOOL FPDF_PageToDevice(FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,
                            int rotate, double page_x, double page_y, int* device_x, int* device_y)
{
    if (!page || !device_x || !device_y || size_x <= 0 || size_y <= 0)
        return 0;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    volatile int ok = 0;
    fz_try(ctx)
    {
        /* PDF user space to MuPDF's page space (origin top left, /Rotate
         * applied), then onto the rectangle as the renderer maps it. */
        fz_matrix to_device;
        if (tpe_user_matrix(ctx, page, start_x, start_y, size_x, size_y, rotate, &to_device)) {
            const fz_point p = fz_transform_point(fz_make_point((float)page_x, (float)page_y), to_device);
            /* The limit of 2e9 lies below the largest int, 2147483647, so the rounded values fit
               the casts below. NaN and infinity are turned away first. */
            if (isfinite(p.x) && isfinite(p.y) && fabs(p.x) < 2e9 && fabs(p.y) < 2e9) {
                *device_x = (int)lround(p.x);
                *device_y = (int)lround(p.y);
                ok = 1;
            }
        }
    }
    fz_catch(ctx) ok = 0;
    tpe_unlock();
    return ok;
}

/* Lives on the stack of FPDF_SaveAsCopy for one save. The failed flag lets that function tell a
   refusal by the caller's writer from an error inside MuPDF. */
struct file_write_state {
    FPDF_FILEWRITE* target;
    int64_t written; /* the writer records object offsets by it */
    int failed;
};

static int64_t written_so_far(fz_context* ctx, void* opaque)
{
    (void)ctx;
    return ((struct file_write_state*)opaque)->written;
}

/* Hands over at most 1 GiB per call: 2.5 GiB goes out as 1, 1 and 0.5. A part is counted only once
   the writer has accepted it, and a refusal ends the save by throwing. */
static void write_block(fz_context* ctx, void* opaque, const void* data, size_t n)
{
    struct file_write_state* state = opaque;
    const unsigned char* p = data;
    while (n > 0) {
        /* unsigned long is as wide as size_t here; the loop only guards
         * a narrower one. */
        const unsigned long part = n > (size_t)0x40000000 ? 0x40000000ul : (unsigned long)n;
        if (!state->target->WriteBlock(state->target, p, part)) {
            state->failed = 1;
            fz_throw(ctx, FZ_ERROR_GENERIC, "the copy could not be written");
        }
        p += part;
        n -= part;
        state->written += (int64_t)part;
    }
}

/* The source's bytes as they are with the changed objects appended: every
 * byte of an earlier revision stays. MuPDF appends only to a file it can
 * read back, so the result is made in a private temporary file first and
 * then handed to the writer. Lock held. */
static int save_incremental(fz_context* ctx, FPDF_DOCUMENT document, struct file_write_state* state)
{
    const char* dir = getenv("TMPDIR");
    char path[4096];
    snprintf(path, sizeof path, "%s/tessivo-update-XXXXXX", dir && *dir ? dir : "/tmp");
    const int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    /* Only the name is needed from here on, since MuPDF opens the file by path. */
    close(fd);
    fz_output* volatile out = NULL;
    fz_stream* volatile back = NULL;
    volatile int ok = 0;
    fz_var(out);
    fz_var(back);
    fz_try(ctx)
    {
        /* Thrown rather than returned: leaving an fz_try block by return would upset MuPDF's
           exception stack and skip the cleanup that removes the temporary file. */
        if (!document->stream || !pdf_can_be_saved_incrementally(ctx, document->pdf))
            fz_throw(ctx, FZ_ERROR_GENERIC, "the document cannot take an appended update");
        out = fz_new_output_with_path(ctx, path, 0);
        /* Parsing leaves the document's stream at an arbitrary position, so the copy has to rewind
           it first. */
        fz_seek(ctx, document->stream, 0, SEEK_SET);
        unsigned char chunk[65536];
        unsigned char last = '\n';
        size_t n;
        while ((n = fz_read(ctx, document->stream, chunk, sizeof chunk)) > 0) {
            fz_write_data(ctx, out, chunk, n);
            last = chunk[n - 1];
        }
        /* The update starts on a line of its own. */
        if (last != '\n' && last != '\r')
            fz_write_byte(ctx, out, '\n');
        /* Closing flushes the buffered bytes, which must be in the file before it is opened again.
           Clearing out after the drop keeps fz_always from dropping it twice. */
        fz_close_output(ctx, out);
        fz_drop_output(ctx, out);
        out = NULL;
        /* Opened for appending, so offsets count from the start of the source: after 1000 bytes
           without a final line break, plus the added one, the update begins at offset 1001. */
        out = fz_new_output_with_path(ctx, path, 1);
        pdf_write_options options = pdf_default_write_options;
        options.do_encrypt = PDF_ENCRYPT_KEEP;
        options.do_incremental = 1;
        pdf_write_document(ctx, document->pdf, out, &options);
        fz_close_output(ctx, out);
        fz_drop_output(ctx, out);
        out = NULL;
        back = fz_open_file(ctx, path);
        while ((n = fz_read(ctx, back, chunk, sizeof chunk)) > 0)
            write_block(ctx, state, chunk, n);
        ok = 1;
    }
    fz_always(ctx)
    {
        fz_drop_output(ctx, out);
        fz_drop_stream(ctx, back);
        unlink(path);
    }
    fz_catch(ctx) ok = 0;
    return ok;
}

/* Flags of 0 and FPDF_NO_INCREMENTAL both write the whole document anew; only FPDF_INCREMENTAL
   appends to the source's bytes. */
FPDF_BOOL FPDF_SaveAsCopy(FPDF_DOCUMENT document, FPDF_FILEWRITE* pFileWrite, FPDF_DWORD flags)
{
    if (!document || !pFileWrite || !pFileWrite->WriteBlock ||
        (flags != 0 && flags != FPDF_NO_INCREMENTAL && flags != FPDF_INCREMENTAL)) {
        tpe_set_error(FPDF_ERR_UNKNOWN);
        return 0;
    }
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    /* Open pages hold references, so a closed document can still exist here; it is refused all the
       same. */
    if (!ctx || document->closed) {
        tpe_set_error(FPDF_ERR_UNKNOWN);
        tpe_unlock();
        return 0;
    }
    struct file_write_state state = {pFileWrite, 0, 0};
    if (flags == FPDF_INCREMENTAL) {
        const int ok = save_incremental(ctx, document, &state);
        tpe_set_error(ok ? FPDF_ERR_SUCCESS : state.failed ? FPDF_ERR_FILE : FPDF_ERR_UNKNOWN);
        tpe_unlock();
        return ok;
    }
    fz_output* volatile out = NULL;
    volatile int ok = 0;
    fz_var(out);
    fz_try(ctx)
    {
        out = fz_new_output(ctx, 65536, &state, write_block, NULL, NULL);
        /* Counts only what has left the 64 KiB buffer; MuPDF adds the bytes still waiting in it
           when it asks for the position. */
        out->tell = written_so_far;
        pdf_write_options options = pdf_default_write_options;
        options.do_encrypt = PDF_ENCRYPT_KEEP;
        pdf_write_document(ctx, document->pdf, out, &options);
        fz_close_output(ctx, out);
        ok = 1;
    }
    fz_always(ctx) fz_drop_output(ctx, out);
    fz_catch(ctx) ok = 0;
    tpe_set_error(ok ? FPDF_ERR_SUCCESS : state.failed ? FPDF_ERR_FILE : FPDF_ERR_UNKNOWN);
    tpe_unlock();
    return ok;
}

/* Fields of type /Sig, the type inherited from parent fields, up to this
 * depth: deeper field trees are damaged or loop. */
#define TPE_FIELD_DEPTH 32

/* Counts leaves only: a parent of type /Sig with one kid that names no type gives 1, from the kid,
   which takes the type handed down. */
static int count_signature_fields(fz_context* ctx, pdf_obj* fields, pdf_obj* inherited_type, int depth)
{
    if (!pdf_is_array(ctx, fields) || depth > TPE_FIELD_DEPTH)
        return 0;
    int count = 0;
    const int n = pdf_array_len(ctx, fields);
    for (int i = 0; i < n; ++i) {
        pdf_obj* field = pdf_array_get(ctx, fields, i);
        /* The mark is set on fields on the current path, so a field that is its own ancestor is
           skipped. This stands before fz_try so that the skip does not clear the ancestor's mark. */
        if (!pdf_is_dict(ctx, field) || pdf_mark_obj(ctx, field))
            continue;
        fz_try(ctx)
        {
            pdf_obj* type = pdf_dict_get(ctx, field, PDF_NAME(FT));
            if (!type)
                type = inherited_type;
            pdf_obj* kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
            if (pdf_is_array(ctx, kids))
                count += count_signature_fields(ctx, kids, type, depth + 1);
            else if (pdf_name_eq(ctx, type, PDF_NAME(Sig)))
                ++count;
        }
        /* Cleared on errors too, or a later count would pass over this field. */
        fz_always(ctx) pdf_unmark_obj(ctx, field);
        fz_catch(ctx) fz_rethrow(ctx);
    }
    return count;
}

/* Returns -1 for a null document or a form that cannot be read, and 0 when there is no form. */
int FPDF_GetSignatureCount(FPDF_DOCUMENT document)
{
    if (!document)
        return -1;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    volatile int count = -1;
    fz_try(ctx)
    {
        pdf_obj* form = pdf_dict_getp(ctx, pdf_trailer(ctx, document->pdf), "Root/AcroForm");
        int found = count_signature_fields(ctx, pdf_dict_get(ctx, form, PDF_NAME(Fields)), NULL, 0);
        /* Bit 1 of /SigFlags declares that signatures exist, so a form that sets it counts as
           having one even when the walk met no such field. */
        if (found == 0 && (pdf_dict_get_int(ctx, form, PDF_NAME(SigFlags)) & 1))
            found = 1;
        count = found;
    }
    fz_catch(ctx) count = -1;
    tpe_unlock();
    return count;
}
