/* Links, their actions and destinations, and the way back from bitmap space
 * to PDF user space. Handles are the document's own objects (borrowed): a
 * link is its annotation dictionary, an action its /A dictionary, a
 * destination an explicit destination array. */
#include "EngineInternal.h"

#include <math.h>
#include <string.h>

/* Gets PDF user space to bitmap space in two steps: MuPDF's page transform handles the page's own
   box and rotation, and tpe_page_matrix then applies the caller's rectangle and extra quarter
   turns. On a 0 answer *out is left unwritten, so callers must test the result before using the
   matrix. */
int tpe_user_matrix(fz_context* ctx, const struct tpe_page* page, int x, int y, int w, int h, int rotate,
                    fz_matrix* out)
{
    /* pdf_page_transform fills this box as well; only the matrix is used here. */
    fz_rect media;
    fz_matrix to_page, to_device;
    pdf_page_transform(ctx, (pdf_page*)page->page, &media, &to_page);
    if (!tpe_page_matrix(page, x, y, w, h, rotate, &to_device))
        return 0;
    *out = fz_concat(to_page, to_device);
    return 1;
}

/* Runs the bitmap mapping of tpe_user_matrix backwards for one point. The rectangle and rotation
   must be those the page was drawn with, or the answer belongs to another place on the page. The
   outputs are written only on success, and a failure leaves the caller's values alone. */
FPDF_BOOL FPDF_DeviceToPage(FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y, int rotate,
                            int device_x, int device_y, double* page_x, double* page_y)
{
    if (!page || !page_x || !page_y || size_x <= 0 || size_y <= 0)
        return 0;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    /* Volatile because it changes inside fz_try and is read afterwards: MuPDF's exceptions use
       setjmp and longjmp, which may lose changes to ordinary locals. For the same reason the body
       never returns early; the results below follow this pattern too. */
    volatile int ok = 0;
    fz_try(ctx)
    {
        fz_matrix to_device;
        if (tpe_user_matrix(ctx, page, start_x, start_y, size_x, size_y, rotate, &to_device)) {
            const fz_matrix inverse = fz_invert_matrix(to_device);
            const fz_point p = fz_transform_point(fz_make_point((float)device_x, (float)device_y), inverse);
            /* An extreme scale can overflow float arithmetic, so infinities and NaN are turned
               into a failure here instead of reaching the caller. */
            if (isfinite(p.x) && isfinite(p.y)) {
                *page_x = p.x;
                *page_y = p.y;
                ok = 1;
            }
        }
    }
    fz_catch(ctx) ok = 0;
    tpe_unlock();
    return ok;
}

/* Twice the signed area of the triangle a, b, p. */
static double cross(double ax, double ay, double bx, double by, double px, double py)
{
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

/* The point is inside when it lies on the same side of all three edges, whichever way round the
   corners run. For (0,0), (4,0), (0,4), the point (1,1) gives 4, 8, 4 and is inside, while (5,1)
   gives 4, -8, 5 and is outside. */
static int in_triangle(const double* a, const double* b, const double* c, double x, double y)
{
    const double d1 = cross(a[0], a[1], b[0], b[1], x, y);
    const double d2 = cross(b[0], b[1], c[0], c[1], x, y);
    const double d3 = cross(c[0], c[1], a[0], a[1], x, y);
    /* A zero counts as neither sign, so a point exactly on an edge is inside. */
    const int negative = d1 < 0 || d2 < 0 || d3 < 0, positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(negative && positive);
}

/* Writers put a quadrilateral's corners in either order (round the edge or
 * in rows), so the point is tested against the convex hull of the four: the
 * union of the triangles of any three of them. */
static int in_quad(const double* q, double x, double y)
{
    /* q holds four x, y pairs, so q + 2, q + 4 and q + 6 are the second, third and fourth corners. */
    return in_triangle(q, q + 2, q + 4, x, y) || in_triangle(q, q + 2, q + 6, x, y) ||
           in_triangle(q, q + 4, q + 6, x, y) || in_triangle(q + 2, q + 4, q + 6, x, y);
}

/* Whether a point within a link's rectangle lies in its area: /QuadPoints
 * narrow the rectangle, and are ignored when they are not whole
 * quadrilaterals of numbers or a corner lies outside the rectangle (beyond
 * a writer's rounding). Lock held; MuPDF may throw. */
static int in_link_area(fz_context* ctx, pdf_obj* annot, double l, double b, double r, double t, double x,
                        double y)
{
    pdf_obj* quads = pdf_dict_get(ctx, annot, PDF_NAME(QuadPoints));
    const int n = pdf_array_len(ctx, quads);
    /* A missing array has length 0 and also ends here, which makes the whole rectangle the link's
       area. */
    if (n < 8 || n % 8 != 0)
        return 1;
    const double slack = 0.5;
    /* All the corners are checked before any quadrilateral is tested, so one bad entry cancels the
       entire array and the outcome does not depend on which quadrilateral the point meets first. */
    for (int i = 0; i < n; ++i) {
        pdf_obj* v = pdf_array_get(ctx, quads, i);
        const double c = pdf_to_real(ctx, v);
        if (!pdf_is_number(ctx, v) || !isfinite(c))
            return 1;
        /* Even entries are x and are held against left and right, odd ones are y against bottom
           and top. With a left edge of 100, a corner at 99.6 passes and one at 99.4 makes the
           array ignored. The slack does not widen the link, since the caller has already tested
           the point against the rectangle. */
        if (i % 2 == 0 ? c < l - slack || c > r + slack : c < b - slack || c > t + slack)
            return 1;
    }
    for (int i = 0; i < n; i += 8) {
        double q[8];
        for (int k = 0; k < 8; ++k)
            q[k] = pdf_to_real(ctx, pdf_array_get(ctx, quads, i + k));
        if (in_quad(q, x, y))
            return 1;
    }
    return 0;
}

/* x and y are in PDF user space, as FPDF_DeviceToPage gives them, because they are compared with
   /Rect directly. The result is NULL for no link and for a failure alike. */
FPDF_LINK FPDFLink_GetLinkAtPoint(FPDF_PAGE page, double x, double y)
{
    if (!page)
        return NULL;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    pdf_obj* volatile found = NULL;
    fz_try(ctx)
    {
        pdf_obj* annots = pdf_dict_get(ctx, ((pdf_page*)page->page)->obj, PDF_NAME(Annots));
        /* The last annotation is drawn on top: it is the one pointed at. */
        for (int i = pdf_array_len(ctx, annots) - 1; i >= 0 && !found; --i) {
            pdf_obj* annot = pdf_array_get(ctx, annots, i);
            if (!pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Link)))
                continue;
            const fz_rect r = pdf_to_rect(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Rect)));
            /* Ordering the edges makes the test independent of which two opposite corners the
               rectangle names. */
            const double l = fmin(r.x0, r.x1), rr = fmax(r.x0, r.x1);
            const double b = fmin(r.y0, r.y1), t = fmax(r.y0, r.y1);
            if (x >= l && x <= rr && y >= b && y <= t && in_link_area(ctx, annot, l, b, rr, t, x, y))
                found = annot;
        }
    }
    fz_catch(ctx) found = NULL;
    tpe_unlock();
    return (FPDF_LINK)found;
}

/* Only a dictionary is passed on, so a link that has just a /Dest gives NULL here;
   FPDFLink_GetDest covers that case. */
FPDF_ACTION FPDFLink_GetAction(FPDF_LINK link)
{
    if (!link)
        return NULL;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    pdf_obj* volatile action = NULL;
    fz_try(ctx)
    {
        pdf_obj* a = pdf_dict_get(ctx, (pdf_obj*)link, PDF_NAME(A));
        if (pdf_is_dict(ctx, a))
            action = a;
    }
    fz_catch(ctx) action = NULL;
    tpe_unlock();
    return (FPDF_ACTION)action;
}

/* A named destination: the catalog's /Dests dictionary, then the name
 * tree (MuPDF's own look-up stops at the dictionary when there is one, and
 * documents hold both). */
static pdf_obj* lookup_named_dest(fz_context* ctx, pdf_document* doc, pdf_obj* needle)
{
    /* The first look-up's answer wins, so the name tree is searched only for what it did not find. */
    pdf_obj* found = pdf_lookup_dest(ctx, doc, needle);
    if (found)
        return found;
    /* The name tree is keyed by strings, so a name is turned into one first. A string is kept
       instead, so that the single drop below balances either branch, even when the look-up throws. */
    pdf_obj* key = pdf_is_name(ctx, needle) ? pdf_new_string(ctx, pdf_to_name(ctx, needle), strlen(pdf_to_name(ctx, needle)))
                                            : pdf_keep_obj(ctx, needle);
    fz_try(ctx) found = pdf_lookup_name(ctx, doc, PDF_NAME(Dests), key);
    fz_always(ctx) pdf_drop_obj(ctx, key);
    fz_catch(ctx) fz_rethrow(ctx);
    return found;
}

/* Each round replaces dest by what it refers to until an array appears: a name leading to a
   dictionary whose /D is an array returns in the third round. The bound of four rounds stops names
   or dictionaries that lead back to each other from looping for ever. */
pdf_obj* tpe_resolve_dest(fz_context* ctx, pdf_document* doc, pdf_obj* dest)
{
    for (int depth = 0; dest && depth < 4; ++depth) {
        if (pdf_is_array(ctx, dest))
            return dest;
        if (pdf_is_dict(ctx, dest))
            dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
        else if (pdf_is_name(ctx, dest) || pdf_is_string(ctx, dest))
            dest = lookup_named_dest(ctx, doc, dest);
        else
            return NULL;
    }
    return NULL;
}

/* A missing action or /S matches none of the names and comes out as unsupported. So does a Named
   action, which TPE_Action_GetName recognises by itself. */
static unsigned long action_type(fz_context* ctx, pdf_obj* action)
{
    pdf_obj* s = pdf_dict_get(ctx, action, PDF_NAME(S));
    if (pdf_name_eq(ctx, s, PDF_NAME(GoTo)))
        return PDFACTION_GOTO;
    if (pdf_name_eq(ctx, s, PDF_NAME(GoToR)))
        return PDFACTION_REMOTEGOTO;
    if (pdf_name_eq(ctx, s, PDF_NAME(URI)))
        return PDFACTION_URI;
    if (pdf_name_eq(ctx, s, PDF_NAME(Launch)))
        return PDFACTION_LAUNCH;
    if (strcmp(pdf_to_name(ctx, s), "GoToE") == 0)
        return PDFACTION_EMBEDDEDGOTO;
    return PDFACTION_UNSUPPORTED;
}

/* The link's own /Dest comes first, and its action is consulted only when there is none. A GoToR
   action is left out, because its destination belongs to another file and must not be looked up in
   this document; FPDFAction_GetDest answers for it. */
FPDF_DEST FPDFLink_GetDest(FPDF_DOCUMENT document, FPDF_LINK link)
{
    if (!document || !link)
        return NULL;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    pdf_obj* volatile dest = NULL;
    fz_try(ctx)
    {
        pdf_obj* d = pdf_dict_get(ctx, (pdf_obj*)link, PDF_NAME(Dest));
        if (!d) {
            pdf_obj* action = pdf_dict_get(ctx, (pdf_obj*)link, PDF_NAME(A));
            if (action_type(ctx, action) == PDFACTION_GOTO)
                d = pdf_dict_get(ctx, action, PDF_NAME(D));
        }
        dest = tpe_resolve_dest(ctx, document->pdf, d);
    }
    fz_catch(ctx) dest = NULL;
    tpe_unlock();
    return (FPDF_DEST)dest;
}

unsigned long FPDFAction_GetType(FPDF_ACTION action)
{
    if (!action)
        return PDFACTION_UNSUPPORTED;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    volatile unsigned long type = PDFACTION_UNSUPPORTED;
    fz_try(ctx) type = action_type(ctx, (pdf_obj*)action);
    fz_catch(ctx) type = PDFACTION_UNSUPPORTED;
    tpe_unlock();
    return type;
}

FPDF_DEST FPDFAction_GetDest(FPDF_DOCUMENT document, FPDF_ACTION action)
{
    if (!document || !action)
        return NULL;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    pdf_obj* volatile dest = NULL;
    fz_try(ctx)
    {
        const unsigned long type = action_type(ctx, (pdf_obj*)action);
        pdf_obj* d = pdf_dict_get(ctx, (pdf_obj*)action, PDF_NAME(D));
        /* Only a GoTo destination may go through this document's names. A remote one is handed
           over as it stands, and only if it is already an array. */
        if (type == PDFACTION_GOTO)
            dest = tpe_resolve_dest(ctx, document->pdf, d);
        else if (type == PDFACTION_REMOTEGOTO && pdf_is_array(ctx, d))
            dest = d; /* a name of the other document cannot be resolved here */
    }
    fz_catch(ctx) dest = NULL;
    tpe_unlock();
    return (FPDF_DEST)dest;
}

/* Copies length bytes and a NUL when the buffer holds them; the length the
 * caller needs, NUL included. */
static unsigned long copy_out(const char* text, size_t length, void* buffer, unsigned long buflen)
{
    /* For "abc" this is 4: a buffer of 4 gets the text and its NUL, one of 3 is left untouched,
       and both calls answer 4. A caller can therefore ask with no buffer first and allocate what
       is needed. */
    const unsigned long needed = (unsigned long)length + 1;
    if (buffer && buflen >= needed) {
        memcpy(buffer, text, length);
        ((char*)buffer)[length] = 0;
    }
    return needed;
}

/* An empty URI string answers 1 for its NUL, so 0 is kept for a bad argument, another kind of
   action, a value that is not a string, or a failure. */
unsigned long FPDFAction_GetURIPath(FPDF_DOCUMENT document, FPDF_ACTION action, void* buffer,
                                    unsigned long buflen)
{
    if (!document || !action)
        return 0;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    volatile unsigned long needed = 0;
    fz_try(ctx)
    {
        if (action_type(ctx, (pdf_obj*)action) == PDFACTION_URI) {
            pdf_obj* uri = pdf_dict_get(ctx, (pdf_obj*)action, PDF_NAME(URI));
            /* The bytes are copied as stored, with the string's own length, so a NUL inside the
               URI does not cut it short. */
            if (pdf_is_string(ctx, uri))
                needed = copy_out(pdf_to_str_buf(ctx, uri), pdf_to_str_len(ctx, uri), buffer, buflen);
        }
    }
    fz_catch(ctx) needed = 0;
    tpe_unlock();
    return needed;
}

unsigned long FPDFAction_GetFilePath(FPDF_ACTION action, void* buffer, unsigned long buflen)
{
    if (!action)
        return 0;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    volatile unsigned long needed = 0;
    fz_try(ctx)
    {
        const unsigned long type = action_type(ctx, (pdf_obj*)action);
        if (type == PDFACTION_REMOTEGOTO || type == PDFACTION_LAUNCH) {
            pdf_obj* file = pdf_dict_get(ctx, (pdf_obj*)action, PDF_NAME(F));
            /* A file specification is either a plain string or a dictionary; in a dictionary the
               Unicode name /UF is preferred and /F is the fallback. */
            if (pdf_is_dict(ctx, file)) {
                pdf_obj* unicode = pdf_dict_get(ctx, file, PDF_NAME(UF));
                file = pdf_is_string(ctx, unicode) ? unicode : pdf_dict_get(ctx, file, PDF_NAME(F));
            }
            if (pdf_is_string(ctx, file)) {
                /* Unlike the URI, the path is converted to UTF-8 from the PDF's text encoding. */
                const char* text = pdf_to_text_string(ctx, file);
                needed = copy_out(text, strlen(text), buffer, buflen);
            }
        }
    }
    fz_catch(ctx) needed = 0;
    tpe_unlock();
    return needed;
}

int tpe_dest_page_index(fz_context* ctx, struct tpe_document* document, pdf_obj* dest)
{
    pdf_obj* target = pdf_array_get(ctx, dest, 0);
    /* The number is returned unchecked against page_count, since it may count pages of another
       document whose length is not known here. */
    if (pdf_is_int(ctx, target))
        return pdf_to_int(ctx, target);
    if (pdf_is_dict(ctx, target)) {
        /* A page is recognised by its object number: with page_objects 12, 7, 30, a reference to
           object 7 gives index 1. A dictionary written directly in the array has number 0 and
           matches no page. */
        const int num = pdf_to_num(ctx, target);
        for (int i = 0; i < document->page_count && num > 0; ++i)
            if (document->page_objects[i] == num)
                return i;
    }
    return -1;
}

int FPDFDest_GetDestPageIndex(FPDF_DOCUMENT document, FPDF_DEST dest)
{
    if (!document || !dest)
        return -1;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    volatile int index = -1;
    fz_try(ctx) index = tpe_dest_page_index(ctx, document, (pdf_obj*)dest);
    fz_catch(ctx) index = -1;
    tpe_unlock();
    /* A negative page number in the file is folded into -1, so callers have one value to test for
       no page. */
    return index < 0 ? -1 : index;
}

unsigned long TPE_Action_GetName(FPDF_ACTION action, void* buffer, unsigned long buflen)
{
    if (!action)
        return 0;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    volatile unsigned long needed = 0;
    fz_try(ctx)
    {
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, (pdf_obj*)action, PDF_NAME(S)), PDF_NAME(Named))) {
            const char* name = pdf_to_name(ctx, pdf_dict_get(ctx, (pdf_obj*)action, PDF_NAME(N)));
            /* An absent or empty name leaves the result at 0, so any other answer means there is a
               name of at least one character. */
            if (name && *name)
                needed = copy_out(name, strlen(name), buffer, buflen);
        }
    }
    fz_catch(ctx) needed = 0;
    tpe_unlock();
    return needed;
}
