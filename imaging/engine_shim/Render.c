/* Drawing a page into a bitmap. */
#include "EngineInternal.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Why the page's rendering failed, for TPE_GetPageRenderError. Lock held. */
static void page_failed(struct tpe_page* page, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
static void page_failed(struct tpe_page* page, const char* format, ...)
{
    if (!page)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(page->render_failure, sizeof page->render_failure, format, args);
    va_end(args);
}

/* A limit as a person reads it: "20 s", "1500 ms", "2 GiB", "4 MiB". */
static void time_text(char* out, size_t size, unsigned long ms)
{
    if (ms % 1000 == 0)
        snprintf(out, size, "%lu s", ms / 1000);
    else
        snprintf(out, size, "%lu ms", ms);
}

static void bytes_text(char* out, size_t size, size_t bytes)
{
    if (bytes >= ((size_t)1 << 30) && bytes % ((size_t)1 << 30) == 0)
        snprintf(out, size, "%zu GiB", bytes >> 30);
    else if (bytes >= ((size_t)1 << 20))
        snprintf(out, size, "%zu MiB", bytes >> 20);
    else
        snprintf(out, size, "%zu bytes", bytes);
}

/* Why arguments that cannot be drawn fail. */
static void bad_request(struct tpe_page* page, FPDF_BITMAP bitmap, int size_x, int size_y)
{
    if (!bitmap)
        page_failed(page, "there is no bitmap to draw the page into");
    else if (size_x <= 0 || size_y <= 0)
        page_failed(page, "the page would be drawn at %d x %d pixels", size_x, size_y);
    else
        page_failed(page, "the page has an empty box");
}

unsigned long TPE_GetPageRenderError(FPDF_PAGE page, void* buffer, unsigned long buflen)
{
    if (!page)
        return 0;
    tpe_lock();
    const size_t length = strlen(page->render_failure);
    const unsigned long needed = (unsigned long)length + 1;
    if (buffer && buflen >= needed)
        memcpy(buffer, page->render_failure, needed);
    tpe_unlock();
    return needed;
}

static fz_irect target_clip(const struct tpe_bitmap* bitmap, int x, int y, int w, int h)
{
    fz_irect clip;
    clip.x0 = x < 0 ? 0 : x;
    clip.y0 = y < 0 ? 0 : y;
    const int64_t x1 = (int64_t)x + w, y1 = (int64_t)y + h;
    clip.x1 = x1 > bitmap->width ? bitmap->width : (int)x1;
    clip.y1 = y1 > bitmap->height ? bitmap->height : (int)y1;
    return clip;
}

/* Page space to bitmap space: the page's box, turned by rotate quarter turns
 * clockwise, scaled onto the rectangle (x, y, w, h). */
int tpe_page_matrix(const struct tpe_page* page, int x, int y, int w, int h, int rotate,
                    fz_matrix* out)
{
    const fz_rect b = page->bounds;
    fz_matrix m = fz_translate(-b.x0, -b.y0);
    m = fz_concat(m, fz_rotate(90.0f * (float)(rotate & 3)));
    const fz_rect r = fz_transform_rect(b, m);
    const float rw = r.x1 - r.x0, rh = r.y1 - r.y0;
    if (!(rw > 0) || !(rh > 0))
        return 0;
    m = fz_concat(m, fz_translate(-r.x0, -r.y0));
    m = fz_concat(m, fz_scale((float)w / rw, (float)h / rh));
    *out = fz_concat(m, fz_translate((float)x, (float)y));
    return 1;
}

/* How a page's content blends, which decides how its transparency groups
 * are drawn.
 *
 * MuPDF draws the content of a page that has a transparency group (or that
 * blends) into a group of its own: a cleared pixmap as large as the page,
 * painted onto the bitmap at the end. Every group MuPDF draws is isolated,
 * and an isolated group whose content only paints over what lies below
 * (the Normal blend mode, with any alpha or soft mask) gives the same
 * pixels whether it is drawn into a group first or straight onto the
 * backdrop. Only a blend mode other than Normal, which blends with another
 * backdrop inside the group than outside it, or a group colour space other
 * than RGB (or grey, which RGB holds unchanged), where alpha would mix the
 * colours differently, makes the page group matter.
 *
 * A group in DeviceRGB (most page groups, and many forms') would be drawn in
 * RGB order and converted to the bitmap's BGR when it ends, another pass over
 * its pixels. RGB and BGR are one colour space with the bytes in another
 * order, so such groups are drawn in BGR, except on a page that uses a
 * non-separable blend mode (Hue, Saturation, Color, Luminosity): MuPDF
 * weighs the channels of those in RGB order, so such a page is drawn in RGB
 * as a whole, groups without a colour space of their own included, and its
 * pixels are put into the bitmap's order when it is done.
 *
 * So the walk looks for blend modes in every graphics state that the page's
 * content can reach: its resources and those of its forms, patterns and
 * Type 3 fonts. Annotations are drawn after the page group and are left as
 * they are. */
enum page_blending {
    BLENDING_UNKNOWN = 0, /* not worked out yet */
    BLENDING_NONE,        /* Normal only */
    BLENDING_SEPARABLE,   /* blend modes that treat each channel alone */
    BLENDING_ANY          /* a non-separable or unknown mode, or past the walk's bounds */
};

/* Resource dictionaries and their entries looked at, at most: a page that
 * holds more counts as BLENDING_ANY. */
#define BLEND_WALK_DICTIONARIES 512
#define BLEND_WALK_ENTRIES 20000

struct blend_walk {
    pdf_obj* seen[BLEND_WALK_DICTIONARIES];
    int count;
    int entries;
    int found; /* the strongest enum page_blending met so far */
};

static void blend_found(struct blend_walk* walk, int blending)
{
    if (blending > walk->found)
        walk->found = blending;
}

static int walk_entry(struct blend_walk* walk)
{
    if (++walk->entries <= BLEND_WALK_ENTRIES)
        return 1;
    blend_found(walk, BLENDING_ANY);
    return 0;
}

static void gstate_blending(fz_context* ctx, pdf_obj* gstate, struct blend_walk* walk)
{
    static const char* const separable[] = {"Multiply",   "Screen",    "Overlay",    "Darken",
                                            "Lighten",    "ColorDodge", "ColorBurn", "HardLight",
                                            "SoftLight",  "Difference", "Exclusion"};
    pdf_obj* bm = pdf_dict_get(ctx, gstate, PDF_NAME(BM));
    if (!bm)
        return;
    const char* name = pdf_is_name(ctx, bm) ? pdf_to_name(ctx, bm) : "";
    if (strcmp(name, "Normal") == 0 || strcmp(name, "Compatible") == 0)
        return;
    for (size_t i = 0; i < sizeof separable / sizeof *separable; ++i)
        if (strcmp(name, separable[i]) == 0) {
            blend_found(walk, BLENDING_SEPARABLE);
            return;
        }
    blend_found(walk, BLENDING_ANY);
}

static void resources_blending(fz_context* ctx, pdf_obj* resources, struct blend_walk* walk);

/* The resources of each entry of a resource category (forms, patterns,
 * Type 3 fonts), with the graphics state of shading patterns. */
static void category_blending(fz_context* ctx, pdf_obj* category, struct blend_walk* walk)
{
    const int n = pdf_dict_len(ctx, category);
    for (int i = 0; i < n && walk->found < BLENDING_ANY && walk_entry(walk); ++i) {
        pdf_obj* item = pdf_dict_get_val(ctx, category, i);
        gstate_blending(ctx, pdf_dict_get(ctx, item, PDF_NAME(ExtGState)), walk);
        resources_blending(ctx, pdf_dict_get(ctx, item, PDF_NAME(Resources)), walk);
    }
}

static void resources_blending(fz_context* ctx, pdf_obj* resources, struct blend_walk* walk)
{
    if (!pdf_is_dict(ctx, resources) || walk->found == BLENDING_ANY)
        return;
    /* Forms may hold themselves, and many share one dictionary: each is
     * looked at once. */
    pdf_obj* dict = pdf_resolve_indirect(ctx, resources);
    for (int i = 0; i < walk->count; ++i)
        if (walk->seen[i] == dict)
            return;
    if (walk->count == BLEND_WALK_DICTIONARIES) {
        blend_found(walk, BLENDING_ANY);
        return;
    }
    walk->seen[walk->count++] = dict;
    pdf_obj* gstates = pdf_dict_get(ctx, dict, PDF_NAME(ExtGState));
    const int n = pdf_dict_len(ctx, gstates);
    for (int i = 0; i < n && walk_entry(walk); ++i)
        gstate_blending(ctx, pdf_dict_get_val(ctx, gstates, i), walk);
    category_blending(ctx, pdf_dict_get(ctx, dict, PDF_NAME(XObject)), walk);
    category_blending(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Pattern)), walk);
    category_blending(ctx, pdf_dict_get(ctx, dict, PDF_NAME(Font)), walk);
}

/* Worked out on the page's first render. A page without transparency has
 * no page group, and MuPDF found no blend mode in its resources. */
static int page_blending(fz_context* ctx, struct tpe_page* page)
{
    pdf_page* pdf = (pdf_page*)page->page;
    if (!pdf->transparency)
        return BLENDING_NONE;
    if (page->blending != BLENDING_UNKNOWN)
        return page->blending;
    struct blend_walk* volatile walk = NULL;
    volatile int blending = BLENDING_ANY; /* what cannot be read counts as blending */
    fz_var(walk);
    fz_try(ctx)
    {
        walk = fz_malloc_struct(ctx, struct blend_walk);
        walk->found = BLENDING_NONE;
        resources_blending(ctx, pdf_page_resources(ctx, pdf), walk);
        blending = walk->found;
    }
    fz_always(ctx) fz_free(ctx, walk);
    fz_catch(ctx) blending = BLENDING_ANY;
    page->blending = blending;
    return blending;
}

/* Whether the page group may be left out: no blend mode, and a group colour
 * space in which alpha mixes colours as in the bitmap's. */
static int page_group_needed(fz_context* ctx, pdf_page* pdf, int blending)
{
    if (!pdf->transparency)
        return 0;
    if (blending != BLENDING_NONE)
        return 1;
    volatile int needed = 1;
    fz_try(ctx)
    {
        pdf_obj* cs = pdf_dict_get(ctx, pdf_page_group(ctx, pdf), PDF_NAME(CS));
        needed = cs && !pdf_name_eq(ctx, cs, PDF_NAME(DeviceRGB)) &&
                 !pdf_name_eq(ctx, cs, PDF_NAME(DeviceGray));
    }
    fz_catch(ctx) needed = 1;
    return needed;
}

/* The draw device's own begin_group and begin_tile, which the hooks below
 * pass on to (the same functions for every draw device), and what the hooks
 * saw of the render in progress. Lock held. */
static struct {
    void (*begin_group)(fz_context*, fz_device*, fz_rect, fz_colorspace*, int, int, int, float);
    int (*begin_tile)(fz_context*, fz_device*, fz_rect, fz_rect, float, float, fz_matrix, int);
    int groups_in_bgr; /* DeviceRGB groups become BGR groups (the page's content) */
    int composited;    /* a group or pattern tile was painted onto the bitmap */
} drawing;

static void begin_group_hook(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs,
                             int isolated, int knockout, int blendmode, float alpha)
{
    drawing.composited = 1;
    if (drawing.groups_in_bgr && cs == fz_device_rgb(ctx))
        cs = fz_device_bgr(ctx);
    drawing.begin_group(ctx, dev, area, cs, isolated, knockout, blendmode, alpha);
}

static int begin_tile_hook(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view,
                           float xstep, float ystep, fz_matrix ctm, int id)
{
    drawing.composited = 1;
    return drawing.begin_tile(ctx, dev, area, view, xstep, ystep, ctm, id);
}

static void run_contents(fz_context* ctx, pdf_page* pdf, fz_device* dev, fz_matrix ctm,
                         const char* usage, int page_group, int in_bgr, fz_cookie* cookie)
{
    /* MuPDF draws the page group where the page has transparency; the flag
     * is read only while the content runs, and set again right after. */
    const int transparency = pdf->transparency;
    if (!page_group)
        pdf->transparency = 0;
    drawing.groups_in_bgr = in_bgr;
    fz_try(ctx) pdf_run_page_contents_with_usage(ctx, pdf, dev, ctm, usage, cookie);
    fz_always(ctx)
    {
        pdf->transparency = transparency;
        drawing.groups_in_bgr = 0;
    }
    fz_catch(ctx) fz_rethrow(ctx);
}

/* Red and blue trade places in every pixel of the region (n bytes a pixel,
 * colour in the first three). */
static void swap_red_blue(unsigned char* base, ptrdiff_t stride, int n, fz_irect r)
{
    const size_t w = (size_t)(r.x1 - r.x0);
    for (int y = r.y0; y < r.y1; ++y) {
        unsigned char* p = base + (ptrdiff_t)y * stride + (ptrdiff_t)r.x0 * n;
        if (n == 4) {
            /* Whole words, a loop the compiler vectorises. */
            for (size_t x = 0; x < w; ++x) {
                uint32_t v;
                memcpy(&v, p + 4 * x, sizeof v);
                v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
                memcpy(p + 4 * x, &v, sizeof v);
            }
        } else {
            for (size_t x = 0; x < w; ++x, p += n) {
                const unsigned char t = p[0];
                p[0] = p[2];
                p[2] = t;
            }
        }
    }
}

/* Answers whether a group or pattern tile was painted onto dest. turned:
 * dest's colour space names red and blue the other way round from the
 * pixels it holds, which trade places for the draw and back after it. */
static int draw(fz_context* ctx, struct tpe_page* page, fz_pixmap* dest, fz_matrix ctm,
                const fz_irect* clip, int flags, int turned, fz_display_list* list,
                fz_cookie* cookie)
{
    pdf_page* pdf = (pdf_page*)page->page;
    const char* usage = (flags & FPDF_PRINTING) ? "Print" : "View";
    fz_device* volatile dev = NULL;
    volatile int in_other_order = 0;
    fz_var(dev);
    fz_var(in_other_order);
    drawing.composited = 0;
    fz_try(ctx)
    {
        if (turned) {
            swap_red_blue(dest->samples, dest->stride, dest->n, *clip);
            in_other_order = 1;
        }
        const int blending = page_blending(ctx, page);
        const int page_group = page_group_needed(ctx, pdf, blending);
        dev = fz_new_draw_device_with_bbox(ctx, fz_identity, dest, clip);
        if (dev->begin_group != begin_group_hook) {
            drawing.begin_group = dev->begin_group;
            dev->begin_group = begin_group_hook;
        }
        if (dev->begin_tile != begin_tile_hook) {
            drawing.begin_tile = dev->begin_tile;
            dev->begin_tile = begin_tile_hook;
        }
        const int in_bgr = dest->colorspace == fz_device_bgr(ctx) && blending != BLENDING_ANY;
        if (list) {
            /* The list holds the page as record_page recorded it, in
             * device space already. */
            drawing.groups_in_bgr = in_bgr;
            fz_run_display_list(ctx, list, dev, fz_identity, fz_rect_from_irect(*clip), cookie);
        } else {
            run_contents(ctx, pdf, dev, ctm, usage, page_group, in_bgr, cookie);
            if (flags & FPDF_ANNOT) {
                pdf_run_page_annots_with_usage(ctx, pdf, dev, ctm, usage, cookie);
                pdf_run_page_widgets_with_usage(ctx, pdf, dev, ctm, usage, cookie);
            }
        }
        fz_close_device(ctx, dev);
    }
    fz_always(ctx)
    {
        drawing.groups_in_bgr = 0;
        fz_drop_device(ctx, dev);
        if (in_other_order)
            swap_red_blue(dest->samples, dest->stride, dest->n, *clip);
    }
    fz_catch(ctx) fz_rethrow(ctx);
    return drawing.composited;
}

/* FPDF_GRAYSCALE: every drawn pixel becomes its luminance. red_first tells
 * where red is in the three colour bytes. */
static void to_grey(unsigned char* base, ptrdiff_t stride, int n, fz_irect r, int red_first)
{
    const int ri = red_first ? 0 : 2, bi = red_first ? 2 : 0;
    for (int y = r.y0; y < r.y1; ++y) {
        unsigned char* p = base + (ptrdiff_t)y * stride + (ptrdiff_t)r.x0 * n;
        for (int x = r.x0; x < r.x1; ++x, p += n) {
            const unsigned v = (p[ri] * 299u + p[1] * 587u + p[bi] * 114u + 500u) / 1000u;
            p[0] = p[1] = p[2] = (unsigned char)v;
        }
    }
}

/* A 32-bit pixel (blue, green, red, alpha in memory) read as one word:
 * the bits of its alpha byte. */
static uint32_t alpha_bits(void)
{
    const unsigned char alpha_only[4] = {0, 0, 0, 0xFF};
    uint32_t bits;
    memcpy(&bits, alpha_only, sizeof bits);
    return bits;
}

/* Whether every pixel of the region has alpha 255. Each row's pixels are
 * ANDed together as whole words, a loop the compiler vectorises: a bitmap
 * not known to be opaque is read whole before every render. */
static int region_opaque(const struct tpe_bitmap* bitmap, fz_irect r)
{
    const uint32_t alpha = alpha_bits();
    const size_t n = (size_t)(r.x1 - r.x0);
    for (int y = r.y0; y < r.y1; ++y) {
        const unsigned char* row = bitmap->buffer + (ptrdiff_t)y * bitmap->stride + 4 * (ptrdiff_t)r.x0;
        uint32_t all = alpha;
        for (size_t x = 0; x < n; ++x) {
            uint32_t pixel;
            memcpy(&pixel, row + 4 * x, sizeof pixel);
            all &= pixel;
        }
        if (all != alpha)
            return 0;
    }
    return 1;
}

/* Alpha 255 for every pixel of the region. */
static void make_opaque(struct tpe_bitmap* bitmap, fz_irect r)
{
    const uint32_t alpha = alpha_bits();
    const size_t n = (size_t)(r.x1 - r.x0);
    for (int y = r.y0; y < r.y1; ++y) {
        unsigned char* row = bitmap->buffer + (ptrdiff_t)y * bitmap->stride + 4 * (ptrdiff_t)r.x0;
        for (size_t x = 0; x < n; ++x) {
            uint32_t pixel;
            memcpy(&pixel, row + 4 * x, sizeof pixel);
            pixel |= alpha;
            memcpy(row + 4 * x, &pixel, sizeof pixel);
        }
    }
}

/* Source over destination, the source premultiplied (MuPDF's pixmaps), the
 * destination with straight alpha (this interface's BGRA). swap: the source
 * holds red and blue the other way round. */
static void composite(const fz_pixmap* src, struct tpe_bitmap* bitmap, int swap)
{
    const int from[3] = {swap ? 2 : 0, 1, swap ? 0 : 2}; /* the source byte of each destination byte */
    for (int y = 0; y < src->h; ++y) {
        const unsigned char* s = src->samples + (ptrdiff_t)y * src->stride;
        unsigned char* d = bitmap->buffer + (ptrdiff_t)(src->y + y) * bitmap->stride + 4 * src->x;
        for (int x = 0; x < src->w; ++x, s += 4, d += 4) {
            const unsigned sa = s[3];
            if (sa == 0)
                continue;
            if (sa == 255) {
                d[0] = s[from[0]];
                d[1] = s[1];
                d[2] = s[from[2]];
                d[3] = 255;
                continue;
            }
            const unsigned da = d[3], inv = 255 - sa;
            const unsigned oa = sa + (da * inv + 127) / 255;
            for (int c = 0; c < 3; ++c) {
                const unsigned premult = s[from[c]] + (d[c] * da * inv + 32512) / 65025;
                const unsigned v = oa ? (premult * 255 + oa / 2) / oa : 0;
                d[c] = (unsigned char)(v > 255 ? 255 : v);
            }
            d[3] = (unsigned char)oa;
        }
    }
}

/* Draws the page (or the list recorded of it) into the clip of the bitmap,
 * in the bitmap's format. 0 for a format it cannot draw; MuPDF's errors are
 * thrown. Lock held. */
static int render_region(fz_context* ctx, struct tpe_bitmap* bitmap, struct tpe_page* page,
                         fz_matrix ctm, fz_irect clip, int flags, fz_display_list* list,
                         fz_cookie* cookie)
{
    const int red_first = (flags & FPDF_REVERSE_BYTE_ORDER) != 0;
    fz_pixmap* volatile pix = NULL;
    volatile int supported = 1;
    fz_var(pix);
    fz_try(ctx)
    {
        /* MuPDF blends the non-separable modes (Hue, Saturation, Color,
         * Luminosity) as if the colours stood in RGB order: a page that
         * uses them, in a page group or straight on the page, is drawn in
         * RGB and turned into the bitmap's order afterwards. Every other
         * page is drawn in the bitmap's own order. */
        const int draw_rgb = !red_first && bitmap->format != FPDFBitmap_Gray &&
                             page_blending(ctx, page) == BLENDING_ANY;
        fz_colorspace* cs = red_first || draw_rgb ? fz_device_rgb(ctx) : fz_device_bgr(ctx);
        switch (bitmap->format) {
        case FPDFBitmap_Gray:
            pix = fz_new_pixmap_with_data(ctx, fz_device_gray(ctx), bitmap->width, bitmap->height,
                                          NULL, 0, bitmap->stride, bitmap->buffer);
            draw(ctx, page, pix, ctm, &clip, flags, 0, list, cookie);
            break;
        case FPDFBitmap_BGR:
            pix = fz_new_pixmap_with_data(ctx, cs, bitmap->width, bitmap->height, NULL, 0,
                                          bitmap->stride, bitmap->buffer);
            draw(ctx, page, pix, ctm, &clip, flags, draw_rgb, list, cookie);
            if (flags & FPDF_GRAYSCALE)
                to_grey(bitmap->buffer, bitmap->stride, 3, clip, red_first);
            break;
        case FPDFBitmap_BGRx:
            /* The fourth byte is unused: drawing treats it as opaque alpha. */
            if (!bitmap->opaque)
                make_opaque(bitmap, clip);
            /* fall through */
        case FPDFBitmap_BGRA:
            if (bitmap->format == FPDFBitmap_BGRx || bitmap->opaque || region_opaque(bitmap, clip)) {
                /* Premultiplied and straight alpha agree where alpha is 255.
                 * Painting over an opaque pixel leaves it opaque, but MuPDF
                 * paints a group or pattern tile with alpha in 8-bit steps
                 * that can leave 254 there. */
                pix = fz_new_pixmap_with_data(ctx, cs, bitmap->width, bitmap->height, NULL, 1,
                                              bitmap->stride, bitmap->buffer);
                if (draw(ctx, page, pix, ctm, &clip, flags, draw_rgb, list, cookie))
                    make_opaque(bitmap, clip);
                if (flags & FPDF_GRAYSCALE)
                    to_grey(bitmap->buffer, bitmap->stride, 4, clip, red_first);
            } else {
                pix = fz_new_pixmap(ctx, cs, clip.x1 - clip.x0, clip.y1 - clip.y0, NULL, 1);
                pix->x = clip.x0;
                pix->y = clip.y0;
                fz_clear_pixmap(ctx, pix);
                draw(ctx, page, pix, ctm, &clip, flags, 0, list, cookie);
                if (flags & FPDF_GRAYSCALE)
                    to_grey(pix->samples, pix->stride, 4,
                            fz_make_irect(0, 0, pix->w, pix->h), red_first || draw_rgb);
                composite(pix, bitmap, draw_rgb);
            }
            break;
        default:
            supported = 0;
            break;
        }
    }
    fz_always(ctx) fz_drop_pixmap(ctx, pix);
    fz_catch(ctx) fz_rethrow(ctx);
    return supported;
}

/* What bounds one call that draws: the page's limits (MuPDF polls the
 * cookie, which the watchdog aborts when the time is up, and its allocations
 * past the budget fail), the anti-aliasing the flags ask for, and for a
 * progressive rendering the caller's pause record, which the watchdog asks
 * while MuPDF works. MuPDF carries on past many failures inside a page and
 * draws the rest, so a time or memory failure fails the whole call: a page
 * with parts missing must not pass for the page. */
struct draw_call {
    fz_cookie cookie;
    struct tpe_watch watch;
    int timed;
    struct tpe_budget budget;
    int text_aa, graphics_aa;
};

static int ask_pause(void* arg)
{
    IFSDK_PAUSE* pause = arg;
    return pause->NeedToPauseNow(pause) != 0;
}

static int usable_pause(IFSDK_PAUSE* pause)
{
    return pause && pause->version == 1 && pause->NeedToPauseNow;
}

/* 0 when the call cannot be bounded (it then fails). */
static int begin_draw_call(fz_context* ctx, struct draw_call* call, const struct tpe_document* doc,
                           int flags, IFSDK_PAUSE* pause)
{
    memset(call, 0, sizeof *call);
    const int polled = usable_pause(pause);
    call->timed = doc->render_ms != 0 || polled;
    /* Without a time limit the watch is there for the pause alone. */
    if (call->timed &&
        !tpe_watch_arm_polled(&call->watch, &call->cookie, doc->render_ms ? doc->render_ms : ~0ul,
                              polled ? ask_pause : NULL, polled ? pause : NULL))
        return 0;
    call->text_aa = fz_text_aa_level(ctx);
    call->graphics_aa = fz_graphics_aa_level(ctx);
    if (flags & FPDF_RENDER_NO_SMOOTHTEXT)
        fz_set_text_aa_level(ctx, 0);
    if (flags & FPDF_RENDER_NO_SMOOTHPATH)
        fz_set_graphics_aa_level(ctx, 0);
    call->budget = tpe_memory_budget_begin(doc->render_bytes ? doc->render_bytes : SIZE_MAX);
    return 1;
}

enum draw_outcome { DRAW_DONE, DRAW_PAUSED, DRAW_FAILED };

/* How the call ended, given whether MuPDF's work went through (when it did
 * not, the page already says why); a failure of time or memory says so. */
static int end_draw_call(fz_context* ctx, struct draw_call* call, struct tpe_page* page, int ok)
{
    int paused = 0;
    if (call->timed) {
        tpe_watch_disarm(&call->watch);
        paused = tpe_watch_paused(&call->watch);
    }
    fz_set_text_aa_level(ctx, call->text_aa);
    fz_set_graphics_aa_level(ctx, call->graphics_aa);
    if (tpe_memory_budget_end(call->budget)) {
        char limit[32];
        bytes_text(limit, sizeof limit, page->doc->render_bytes ? page->doc->render_bytes : SIZE_MAX);
        page_failed(page, "drawing the page needs more memory than the %s it may take", limit);
        return DRAW_FAILED;
    }
    if (paused) {
        page->render_failure[0] = 0; /* what MuPDF said as it stopped is no failure */
        return DRAW_PAUSED;
    }
    /* Only the watchdog aborts, and a pause was told above: the time is up. */
    if (__atomic_load_n(&call->cookie.abort, __ATOMIC_RELAXED)) {
        char limit[32];
        time_text(limit, sizeof limit, page->doc->render_ms);
        page_failed(page, "drawing the page takes longer than the %s it may take", limit);
        return DRAW_FAILED;
    }
    if (!ok) {
        if (!page->render_failure[0])
            page_failed(page, "the page could not be drawn");
        return DRAW_FAILED;
    }
    return DRAW_DONE;
}

void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y,
                           int size_x, int size_y, int rotate, int flags)
{
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    if (page)
        page->render_failure[0] = 0;
    fz_matrix ctm;
    if (!ctx || !bitmap || !page || size_x <= 0 || size_y <= 0 ||
        !tpe_page_matrix(page, start_x, start_y, size_x, size_y, rotate, &ctm)) {
        bad_request(page, bitmap, size_x, size_y);
        tpe_set_error(FPDF_ERR_PAGE);
        tpe_unlock();
        return;
    }
    const fz_irect clip = target_clip(bitmap, start_x, start_y, size_x, size_y);
    if (clip.x0 >= clip.x1 || clip.y0 >= clip.y1) {
        tpe_set_error(FPDF_ERR_SUCCESS); /* nothing of the page falls on the bitmap */
        tpe_unlock();
        return;
    }
    struct draw_call call;
    if (!begin_draw_call(ctx, &call, page->doc, flags, NULL)) {
        page_failed(page, "the engine cannot time the drawing (no watchdog thread)");
        tpe_set_error(FPDF_ERR_PAGE);
        tpe_unlock();
        return;
    }
    volatile int ok = 1;
    fz_try(ctx)
    {
        ok = render_region(ctx, bitmap, page, ctm, clip, flags, NULL, &call.cookie);
        if (!ok)
            page_failed(page, "the engine does not draw into bitmaps of format %d", bitmap->format);
    }
    fz_catch(ctx)
    {
        ok = 0;
        page_failed(page, "the page could not be drawn: %s", fz_caught_message(ctx));
    }
    tpe_set_error(end_draw_call(ctx, &call, page, ok) == DRAW_DONE ? FPDF_ERR_SUCCESS : FPDF_ERR_PAGE);
    /* A caller that draws page after page once each (the deskew of a long
       scan) keeps no decoded picture: the store would otherwise fill up to
       its size with pictures never drawn again. */
    if (flags & FPDF_RENDER_LIMITEDIMAGECACHE)
        fz_empty_store(ctx);
    tpe_unlock();
}

/* A progressive rendering: the page is recorded once into a display list,
 * which is then drawn band by band. The pause record is asked between bands
 * and, through the watchdog, every TPE_POLL_MS while a band is drawn or the
 * list is recorded; a pause inside either abandons that work (the band's
 * pixels are put back) and the next Continue does it again. So a rendering
 * whose caller stops asking for it ends within one band. */
struct tpe_progress {
    struct tpe_bitmap* bitmap;
    fz_matrix ctm;
    fz_irect clip;
    int flags;
    fz_display_list* list; /* NULL until recorded */
    int next_row;          /* the first row of the next band */
    int status;
    unsigned char* saved;  /* the band's pixels before it is drawn */
};

/* Rows of about 256 KiB, at least 16; but no more than about eight bands to
 * the drawing while a band stays under 16 MiB: every band runs the whole
 * display list, so a page of many objects drawn large would otherwise spend
 * its time walking the list once per thin band. A stop is heard inside a
 * band all the same, through the watchdog. */
static int band_rows(const struct tpe_progress* p)
{
    const int row_bytes = p->bitmap->stride > 0 ? p->bitmap->stride : 1;
    int rows = (256 * 1024) / row_bytes;
    const int height = p->clip.y1 - p->clip.y0;
    const int eighth = (height + 7) / 8;
    const int most = (16 * 1024 * 1024) / row_bytes;
    if (eighth > rows)
        rows = eighth < most ? eighth : (most > rows ? most : rows);
    return rows < 16 ? 16 : rows;
}

void tpe_end_progress(struct tpe_page* page)
{
    struct tpe_progress* p = page->progress;
    if (!p)
        return;
    fz_drop_display_list(tpe_ctx(), p->list);
    free(p->saved);
    free(p);
    page->progress = NULL;
}

static void record_page(fz_context* ctx, struct tpe_page* page, struct tpe_progress* p,
                        fz_cookie* cookie)
{
    pdf_page* pdf = (pdf_page*)page->page;
    const char* usage = (p->flags & FPDF_PRINTING) ? "Print" : "View";
    fz_display_list* volatile list = NULL;
    fz_device* volatile dev = NULL;
    fz_var(list);
    fz_var(dev);
    fz_try(ctx)
    {
        const int page_group = page_group_needed(ctx, pdf, page_blending(ctx, page));
        list = fz_new_display_list(ctx, fz_rect_from_irect(p->clip));
        dev = fz_new_list_device(ctx, list);
        run_contents(ctx, pdf, dev, p->ctm, usage, page_group, 0, cookie);
        if (p->flags & FPDF_ANNOT) {
            pdf_run_page_annots_with_usage(ctx, pdf, dev, p->ctm, usage, cookie);
            pdf_run_page_widgets_with_usage(ctx, pdf, dev, p->ctm, usage, cookie);
        }
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) fz_drop_device(ctx, dev);
    fz_catch(ctx)
    {
        fz_drop_display_list(ctx, list);
        fz_rethrow(ctx);
    }
    p->list = list;
}

static void band_pixels(struct tpe_progress* p, fz_irect band, int restore)
{
    const size_t bpp = p->bitmap->format == FPDFBitmap_Gray ? 1 : p->bitmap->format == FPDFBitmap_BGR ? 3 : 4;
    const size_t bytes = (size_t)(band.x1 - band.x0) * bpp, offset = (size_t)band.x0 * bpp;
    for (int y = band.y0; y < band.y1; ++y) {
        unsigned char* row = p->bitmap->buffer + (ptrdiff_t)y * p->bitmap->stride + offset;
        unsigned char* copy = p->saved + (size_t)(y - band.y0) * bytes;
        if (restore)
            memcpy(row, copy, bytes);
        else
            memcpy(copy, row, bytes);
    }
}

/* Records the list when it is not yet, then draws bands until the last is
 * done or the caller pauses. Lock held. */
static int advance(fz_context* ctx, struct tpe_page* page, IFSDK_PAUSE* pause)
{
    struct tpe_progress* p = page->progress;
    if (p->status != FPDF_RENDER_TOBECONTINUED)
        return p->status;
    const int rows = band_rows(p);
    while (p->next_row < p->clip.y1) {
        if (p->list && usable_pause(pause) && pause->NeedToPauseNow(pause))
            return FPDF_RENDER_TOBECONTINUED;
        struct draw_call call;
        if (!begin_draw_call(ctx, &call, page->doc, p->flags, pause)) {
            page_failed(page, "the engine cannot time the drawing (no watchdog thread)");
            p->status = FPDF_RENDER_FAILED;
            break;
        }
        fz_irect band = p->clip;
        band.y0 = p->next_row;
        band.y1 = band.y0 + rows < p->clip.y1 ? band.y0 + rows : p->clip.y1;
        const int recording = p->list == NULL;
        volatile int ok = 1;
        fz_try(ctx)
        {
            if (recording) {
                record_page(ctx, page, p, &call.cookie);
            } else {
                band_pixels(p, band, 0);
                ok = render_region(ctx, p->bitmap, page, p->ctm, band, p->flags, p->list, &call.cookie);
                if (!ok)
                    page_failed(page, "the engine does not draw into bitmaps of format %d", p->bitmap->format);
            }
        }
        fz_catch(ctx)
        {
            ok = 0;
            page_failed(page, "the page could not be drawn: %s", fz_caught_message(ctx));
        }
        const int outcome = end_draw_call(ctx, &call, page, ok);
        if (outcome == DRAW_DONE) {
            if (!recording)
                p->next_row = band.y1;
            continue;
        }
        if (recording) {
            fz_drop_display_list(ctx, p->list);
            p->list = NULL;
        } else {
            band_pixels(p, band, 1);
        }
        if (outcome == DRAW_PAUSED)
            return FPDF_RENDER_TOBECONTINUED;
        p->status = FPDF_RENDER_FAILED;
        break;
    }
    if (p->status == FPDF_RENDER_TOBECONTINUED)
        p->status = FPDF_RENDER_DONE;
    /* The list is not needed once the bitmap is complete or given up. */
    fz_drop_display_list(ctx, p->list);
    p->list = NULL;
    return p->status;
}

int FPDF_RenderPageBitmap_Start(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y,
                                int size_x, int size_y, int rotate, int flags, IFSDK_PAUSE* pause)
{
    if (!page)
        return FPDF_RENDER_FAILED;
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    tpe_end_progress(page);
    page->render_failure[0] = 0;
    fz_matrix ctm;
    if (!ctx || !bitmap || size_x <= 0 || size_y <= 0 ||
        !tpe_page_matrix(page, start_x, start_y, size_x, size_y, rotate, &ctm)) {
        bad_request(page, bitmap, size_x, size_y);
        tpe_set_error(FPDF_ERR_PAGE);
        tpe_unlock();
        return FPDF_RENDER_FAILED;
    }
    struct tpe_progress* p = calloc(1, sizeof *p);
    if (!p) {
        page_failed(page, "no memory for the drawing");
        tpe_set_error(FPDF_ERR_UNKNOWN);
        tpe_unlock();
        return FPDF_RENDER_FAILED;
    }
    p->bitmap = bitmap;
    p->ctm = ctm;
    p->clip = target_clip(bitmap, start_x, start_y, size_x, size_y);
    p->flags = flags;
    p->next_row = p->clip.y0;
    p->status = FPDF_RENDER_TOBECONTINUED;
    page->progress = p;
    if (p->clip.x0 >= p->clip.x1 || p->clip.y0 >= p->clip.y1) {
        p->status = FPDF_RENDER_DONE; /* nothing of the page falls on the bitmap */
    } else {
        p->saved = malloc((size_t)band_rows(p) * (size_t)bitmap->stride);
        if (!p->saved) {
            page_failed(page, "no memory for the drawing");
            p->status = FPDF_RENDER_FAILED;
        }
    }
    const int status = advance(ctx, page, pause);
    tpe_set_error(status == FPDF_RENDER_FAILED ? FPDF_ERR_PAGE : FPDF_ERR_SUCCESS);
    tpe_unlock();
    return status;
}

int FPDF_RenderPage_Continue(FPDF_PAGE page, IFSDK_PAUSE* pause)
{
    if (!page)
        return FPDF_RENDER_FAILED;
    tpe_lock();
    if (!page->progress)
        page_failed(page, "no rendering of the page was begun");
    const int status = page->progress ? advance(tpe_ctx(), page, pause) : FPDF_RENDER_FAILED;
    tpe_set_error(status == FPDF_RENDER_FAILED ? FPDF_ERR_PAGE : FPDF_ERR_SUCCESS);
    tpe_unlock();
    return status;
}

void FPDF_RenderPage_Close(FPDF_PAGE page)
{
    if (!page)
        return;
    tpe_lock();
    tpe_end_progress(page);
    tpe_unlock();
}
