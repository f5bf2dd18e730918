/* The objects a page's content draws, listed by running the content through
 * a device that only records: each image, text run, path and shading with
 * its bounds in PDF user space. Images keep MuPDF's image, so that their
 * size and colours are answered and their pixels decoded on request. A form
 * XObject is one object of the list that holds what its own content draws:
 * MuPDF's interpreter runs a form's content inline, so its Do is watched at
 * the interpreter, where the form's beginning and end are still known. */
#include "EngineInternal.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

struct tpe_pageobject {
    int type;
    fz_rect bounds; /* user space: x0 left, y0 bottom, x1 right, y1 top */
    fz_image* image;
    int stencil; /* an image mask: one bit a pixel, drawn in the fill colour */
    /* A form: the objects its content draws, in drawing order; its bounds
     * are theirs together. */
    struct tpe_pageobject* children;
    int child_count, child_capacity;
};

/* Forms inside forms deeper than this draw into the deepest one listed. */
#define TPE_MAX_FORM_DEPTH 64

struct capture_device {
    fz_device super;
    struct tpe_pageobject root; /* the page: its children are the list */
    struct tpe_pageobject* open[TPE_MAX_FORM_DEPTH + 1]; /* open[0] is root */
    int depth;
    int total;
};

/* Enough for any real page; a content stream that draws more is cut off
 * there instead of growing the list without end. */
#define TPE_MAX_PAGE_OBJECTS 1000000

static void drop_objects(fz_context* ctx, struct tpe_pageobject* objects, int count)
{
    for (int i = 0; i < count; ++i) {
        fz_drop_image(ctx, objects[i].image);
        drop_objects(ctx, objects[i].children, objects[i].child_count);
    }
    fz_free(ctx, objects);
}

/* The new object goes into the innermost open form; it stays where it is
 * while that form is open, since only the innermost list grows. */
static struct tpe_pageobject* add_object(fz_context* ctx, struct capture_device* dev, int type, fz_rect bounds,
                                         fz_image* image, int stencil)
{
    if (dev->total >= TPE_MAX_PAGE_OBJECTS)
        return NULL;
    struct tpe_pageobject* parent = dev->open[dev->depth];
    if (parent->child_count == parent->child_capacity) {
        const int capacity = parent->child_capacity ? parent->child_capacity * 2 : 16;
        parent->children = fz_realloc(ctx, parent->children, (size_t)capacity * sizeof *parent->children);
        parent->child_capacity = capacity;
    }
    struct tpe_pageobject* object = &parent->children[parent->child_count++];
    ++dev->total;
    memset(object, 0, sizeof *object);
    object->type = type;
    object->bounds = bounds;
    object->image = image ? fz_keep_image(ctx, image) : NULL;
    object->stencil = stencil;
    if (!fz_is_empty_rect(bounds) && !fz_is_infinite_rect(bounds))
        for (int i = 1; i <= dev->depth; ++i)
            dev->open[i]->bounds = fz_is_empty_rect(dev->open[i]->bounds)
                                       ? bounds
                                       : fz_union_rect(dev->open[i]->bounds, bounds);
    return object;
}

static void capture_fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm,
                              fz_colorspace* cs, const float* color, float alpha, fz_color_params params)
{
    (void)even_odd, (void)cs, (void)color, (void)alpha, (void)params;
    add_object(ctx, (struct capture_device*)dev, FPDF_PAGEOBJ_PATH, fz_bound_path(ctx, path, NULL, ctm), NULL, 0);
}

static void capture_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                                fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha,
                                fz_color_params params)
{
    (void)cs, (void)color, (void)alpha, (void)params;
    add_object(ctx, (struct capture_device*)dev, FPDF_PAGEOBJ_PATH, fz_bound_path(ctx, path, stroke, ctm), NULL, 0);
}

static void capture_fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                              const float* color, float alpha, fz_color_params params)
{
    (void)cs, (void)color, (void)alpha, (void)params;
    add_object(ctx, (struct capture_device*)dev, FPDF_PAGEOBJ_TEXT, fz_bound_text(ctx, text, NULL, ctm), NULL, 0);
}

static void capture_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
                                fz_matrix ctm, fz_colorspace* cs, const float* color, float alpha,
                                fz_color_params params)
{
    (void)cs, (void)color, (void)alpha, (void)params;
    add_object(ctx, (struct capture_device*)dev, FPDF_PAGEOBJ_TEXT, fz_bound_text(ctx, text, stroke, ctm), NULL, 0);
}

static void capture_ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm)
{
    add_object(ctx, (struct capture_device*)dev, FPDF_PAGEOBJ_TEXT, fz_bound_text(ctx, text, NULL, ctm), NULL, 0);
}

static void capture_clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor)
{
    (void)scissor;
    add_object(ctx, (struct capture_device*)dev, FPDF_PAGEOBJ_TEXT, fz_bound_text(ctx, text, NULL, ctm), NULL, 0);
}

static void capture_fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha,
                               fz_color_params params)
{
    (void)alpha, (void)params;
    add_object(ctx, (struct capture_device*)dev, FPDF_PAGEOBJ_SHADING, fz_bound_shade(ctx, shade, ctm), NULL, 0);
}

static void capture_fill_image(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha,
                               fz_color_params params)
{
    (void)alpha, (void)params;
    add_object(ctx, (struct capture_device*)dev, FPDF_PAGEOBJ_IMAGE, fz_transform_rect(fz_unit_rect, ctm), image, 0);
}

static void capture_fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                                    fz_colorspace* cs, const float* color, float alpha, fz_color_params params)
{
    (void)cs, (void)color, (void)alpha, (void)params;
    add_object(ctx, (struct capture_device*)dev, FPDF_PAGEOBJ_IMAGE, fz_transform_rect(fz_unit_rect, ctm), image, 1);
}

void tpe_drop_page_objects(struct tpe_page* page)
{
    drop_objects(tpe_ctx(), page->objects, page->object_count);
    page->objects = NULL;
    page->object_count = 0;
}

/* The device being filled and the interpreter's own Do of forms; one
 * listing runs at a time, under the lock. */
static struct capture_device* g_capturing;
static void (*g_run_form)(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form,
                          pdf_obj* page_resources);

static void capture_form(fz_context* ctx, pdf_processor* proc, const char* name, pdf_obj* form,
                         pdf_obj* page_resources)
{
    struct capture_device* dev = g_capturing;
    struct tpe_pageobject* object = add_object(ctx, dev, FPDF_PAGEOBJ_FORM, fz_empty_rect, NULL, 0);
    const int opened = object && dev->depth < TPE_MAX_FORM_DEPTH;
    if (opened)
        dev->open[++dev->depth] = object;
    fz_try(ctx) g_run_form(ctx, proc, name, form, page_resources);
    fz_always(ctx)
    {
        if (opened)
            --dev->depth;
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

/* The page's content run as MuPDF runs it for display, in user space, with
 * the interpreter's Do of forms watched. Lock held; MuPDF may throw. */
static void run_contents(fz_context* ctx, struct tpe_page* page, struct capture_device* dev, fz_cookie* cookie)
{
    pdf_page* pdf = (pdf_page*)page->page;
    fz_default_colorspaces* volatile colorspaces = NULL;
    pdf_processor* volatile proc = NULL;
    fz_var(colorspaces);
    fz_var(proc);
    fz_try(ctx)
    {
        pdf_obj* resources = pdf_page_resources(ctx, pdf);
        pdf_obj* contents = pdf_page_contents(ctx, pdf);
        colorspaces = pdf_load_default_colorspaces(ctx, pdf->doc, pdf);
        proc = pdf_new_run_processor(ctx, &dev->super, fz_identity, "View", NULL, colorspaces, cookie);
        g_run_form = proc->op_Do_form;
        g_capturing = dev;
        if (g_run_form)
            proc->op_Do_form = capture_form;
        pdf_process_contents(ctx, proc, pdf->doc, resources, contents, cookie);
        pdf_close_processor(ctx, proc);
    }
    fz_always(ctx)
    {
        g_capturing = NULL;
        g_run_form = NULL;
        pdf_drop_processor(ctx, proc);
        fz_drop_default_colorspaces(ctx, colorspaces);
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

/* Runs the page's content (annotations not included) through the capture
 * device, in user space, under the document's time limit. Lock held. */
static int list_objects(fz_context* ctx, struct tpe_page* page)
{
    struct capture_device* dev = fz_new_derived_device(ctx, struct capture_device);
    dev->super.fill_path = capture_fill_path;
    dev->super.stroke_path = capture_stroke_path;
    dev->super.fill_text = capture_fill_text;
    dev->super.stroke_text = capture_stroke_text;
    dev->super.clip_text = capture_clip_text;
    dev->super.ignore_text = capture_ignore_text;
    dev->super.fill_shade = capture_fill_shade;
    dev->super.fill_image = capture_fill_image;
    dev->super.fill_image_mask = capture_fill_image_mask;
    dev->open[0] = &dev->root;
    fz_cookie cookie;
    memset(&cookie, 0, sizeof cookie);
    struct tpe_watch watch;
    const int armed = tpe_watch_arm(&watch, &cookie, page->doc->render_ms);
    volatile int ok = 0;
    fz_try(ctx)
    {
        if (!armed)
            fz_throw(ctx, FZ_ERROR_GENERIC, "no watchdog");
        run_contents(ctx, page, dev, &cookie);
        fz_close_device(ctx, &dev->super);
        ok = !cookie.abort;
    }
    fz_catch(ctx) ok = 0;
    if (armed)
        tpe_watch_disarm(&watch);
    if (ok) {
        page->objects = dev->root.children;
        page->object_count = dev->root.child_count;
    } else {
        drop_objects(ctx, dev->root.children, dev->root.child_count);
    }
    dev->root.children = NULL;
    fz_drop_device(ctx, &dev->super);
    return ok;
}

int FPDFPage_CountObjects(FPDF_PAGE page)
{
    if (!page)
        return -1;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    const int count = page->objects || list_objects(ctx, page) ? page->object_count : -1;
    tpe_unlock();
    return count;
}

FPDF_PAGEOBJECT FPDFPage_GetObject(FPDF_PAGE page, int index)
{
    if (!page)
        return NULL;
    tpe_lock();
    FPDF_PAGEOBJECT object = NULL;
    if ((page->objects || list_objects(tpe_ctx(), page)) && index >= 0 && index < page->object_count)
        object = &page->objects[index];
    tpe_unlock();
    return object;
}

int FPDFPageObj_GetType(FPDF_PAGEOBJECT object) { return object ? object->type : FPDF_PAGEOBJ_UNKNOWN; }

int FPDFFormObj_CountObjects(FPDF_PAGEOBJECT form)
{
    return form && form->type == FPDF_PAGEOBJ_FORM ? form->child_count : -1;
}

FPDF_PAGEOBJECT FPDFFormObj_GetObject(FPDF_PAGEOBJECT form, unsigned long index)
{
    if (!form || form->type != FPDF_PAGEOBJ_FORM || index >= (unsigned long)form->child_count)
        return NULL;
    return &form->children[index];
}

FPDF_BOOL FPDFPageObj_GetBounds(FPDF_PAGEOBJECT object, float* left, float* bottom, float* right, float* top)
{
    if (!object || !left || !bottom || !right || !top || fz_is_empty_rect(object->bounds) ||
        fz_is_infinite_rect(object->bounds))
        return 0;
    *left = object->bounds.x0;
    *bottom = object->bounds.y0;
    *right = object->bounds.x1;
    *top = object->bounds.y1;
    return 1;
}

static int colorspace_code(fz_context* ctx, fz_colorspace* cs)
{
    if (!cs)
        return FPDF_COLORSPACE_UNKNOWN;
    if (fz_colorspace_is_indexed(ctx, cs))
        return FPDF_COLORSPACE_INDEXED;
    if (fz_colorspace_is_device_n(ctx, cs))
        return fz_colorspace_n(ctx, cs) == 1 ? FPDF_COLORSPACE_SEPARATION : FPDF_COLORSPACE_DEVICEN;
    if (fz_colorspace_is_lab(ctx, cs))
        return FPDF_COLORSPACE_LAB;
    if (fz_colorspace_is_gray(ctx, cs))
        return FPDF_COLORSPACE_DEVICEGRAY;
    if (fz_colorspace_is_rgb(ctx, cs))
        return FPDF_COLORSPACE_DEVICERGB;
    if (fz_colorspace_is_cmyk(ctx, cs))
        return FPDF_COLORSPACE_DEVICECMYK;
    return FPDF_COLORSPACE_UNKNOWN;
}

FPDF_BOOL FPDFImageObj_GetImageMetadata(FPDF_PAGEOBJECT image, FPDF_PAGE page, FPDF_IMAGEOBJ_METADATA* metadata)
{
    (void)page;
    if (!image || image->type != FPDF_PAGEOBJ_IMAGE || !image->image || !metadata)
        return 0;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    const fz_image* im = image->image;
    memset(metadata, 0, sizeof *metadata);
    metadata->width = (unsigned int)im->w;
    metadata->height = (unsigned int)im->h;
    const float w = image->bounds.x1 - image->bounds.x0, h = image->bounds.y1 - image->bounds.y0;
    metadata->horizontal_dpi = w > 0 ? im->w * 72.0f / w : 0;
    metadata->vertical_dpi = h > 0 ? im->h * 72.0f / h : 0;
    const int components = image->stencil ? 1 : (im->colorspace ? fz_colorspace_n(ctx, im->colorspace) : im->n);
    metadata->bits_per_pixel = (unsigned int)(im->bpc * components);
    metadata->colorspace = image->stencil ? FPDF_COLORSPACE_UNKNOWN : colorspace_code(ctx, im->colorspace);
    metadata->marked_content_id = -1;
    tpe_unlock();
    return 1;
}

/* Counts MuPDF's warnings while an image is decoded: MuPDF fills what it
 * could not read of damaged image data and only warns. */
static void count_warning(void* user, const char* message)
{
    (void)message;
    ++*(int*)user;
}

FPDF_BITMAP FPDFImageObj_GetBitmap(FPDF_PAGEOBJECT image)
{
    if (!image || image->type != FPDF_PAGEOBJ_IMAGE || !image->image)
        return NULL;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    fz_pixmap* volatile pixmap = NULL;
    fz_pixmap* volatile converted = NULL;
    struct tpe_bitmap* volatile bitmap = NULL;
    void* saved_user = NULL;
    fz_warning_cb* saved_cb = fz_warning_callback(ctx, &saved_user);
    int warnings = 0;
    /* Flushed first, so that a warning repeated from earlier work is
     * reported again rather than only counted; the store emptied, so that
     * the data is decoded now instead of a rendering's decoded copy being
     * taken without its warnings (saving an image is a rare command). */
    fz_flush_warnings(ctx);
    fz_empty_store(ctx);
    fz_set_warning_callback(ctx, count_warning, &warnings);
    fz_try(ctx)
    {
        pixmap = fz_get_pixmap_from_image(ctx, image->image, NULL, NULL, NULL, NULL);
        fz_flush_warnings(ctx);
        /* Pixels made up for damaged data are no picture of the image. */
        if (warnings)
            fz_throw(ctx, FZ_ERROR_GENERIC, "image data damaged");
        fz_pixmap* source = pixmap;
        const int gray = image->stencil ||
                         (source->n == 1 && !source->alpha && (!source->colorspace ||
                                                                fz_colorspace_is_gray(ctx, source->colorspace)));
        if (!gray && (!source->colorspace || !fz_colorspace_is_rgb(ctx, source->colorspace) || source->s)) {
            converted = fz_convert_pixmap(ctx, source, fz_device_rgb(ctx), NULL, NULL, fz_default_color_params, 1);
            source = converted;
        }
        const int alpha = !gray && source->alpha;
        const int format = gray ? FPDFBitmap_Gray : alpha ? FPDFBitmap_BGRA : FPDFBitmap_BGR;
        const int bpp = format == FPDFBitmap_Gray ? 1 : format == FPDFBitmap_BGR ? 3 : 4;
        bitmap = FPDFBitmap_CreateEx(source->w, source->h, format, NULL, 0);
        if (!bitmap)
            fz_throw(ctx, FZ_ERROR_MEMORY, "bitmap");
        for (int y = 0; y < source->h; ++y) {
            const unsigned char* in = source->samples + (size_t)y * source->stride;
            unsigned char* out = bitmap->buffer + (size_t)y * bitmap->stride;
            for (int x = 0; x < source->w; ++x, in += source->n, out += bpp) {
                if (bpp == 1) {
                    out[0] = in[0];
                    continue;
                }
                const int a = alpha ? in[3] : 255;
                /* MuPDF keeps colour premultiplied by alpha; the bitmap's is not. */
                for (int c = 0; c < 3; ++c)
                    out[2 - c] = (unsigned char)(alpha && a ? (in[c] * 255 + a / 2) / a : in[c]);
                if (bpp == 4)
                    out[3] = (unsigned char)a;
            }
        }
    }
    fz_always(ctx)
    {
        fz_set_warning_callback(ctx, saved_cb, saved_user);
        fz_drop_pixmap(ctx, converted);
        fz_drop_pixmap(ctx, pixmap);
    }
    fz_catch(ctx)
    {
        if (bitmap)
            FPDFBitmap_Destroy(bitmap);
        bitmap = NULL;
    }
    tpe_unlock();
    return bitmap;
}

int FPDFBitmap_GetFormat(FPDF_BITMAP bitmap) { return bitmap ? bitmap->format : FPDFBitmap_Unknown; }
int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap) { return bitmap ? bitmap->width : 0; }
int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap) { return bitmap ? bitmap->height : 0; }
