/* Drawing a page into a bitmap. */
#include "EngineInternal.h"

#include <stdint.h>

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
static int page_matrix(const struct tpe_page* page, int x, int y, int w, int h, int rotate,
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

static void run_page(fz_context* ctx, const struct tpe_page* page, fz_device* dev, fz_matrix ctm,
                     int flags, fz_cookie* cookie)
{
    pdf_page* pdf = (pdf_page*)page->page;
    const char* usage = (flags & FPDF_PRINTING) ? "Print" : "View";
    if (flags & FPDF_ANNOT)
        pdf_run_page_with_usage(ctx, pdf, dev, ctm, usage, cookie);
    else
        pdf_run_page_contents_with_usage(ctx, pdf, dev, ctm, usage, cookie);
}

static void draw(fz_context* ctx, const struct tpe_page* page, fz_pixmap* dest, fz_matrix ctm,
                 const fz_irect* clip, int flags, fz_cookie* cookie)
{
    fz_device* volatile dev = NULL;
    fz_var(dev);
    fz_try(ctx)
    {
        dev = fz_new_draw_device_with_bbox(ctx, fz_identity, dest, clip);
        run_page(ctx, page, dev, ctm, flags, cookie);
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) fz_drop_device(ctx, dev);
    fz_catch(ctx) fz_rethrow(ctx);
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

static int region_opaque(const struct tpe_bitmap* bitmap, fz_irect r)
{
    for (int y = r.y0; y < r.y1; ++y) {
        const unsigned char* p = bitmap->buffer + (ptrdiff_t)y * bitmap->stride + 4 * r.x0 + 3;
        for (int x = r.x0; x < r.x1; ++x, p += 4)
            if (*p != 0xFF)
                return 0;
    }
    return 1;
}

/* Source over destination, the source premultiplied (MuPDF's pixmaps), the
 * destination with straight alpha (this interface's BGRA). */
static void composite(const fz_pixmap* src, struct tpe_bitmap* bitmap)
{
    for (int y = 0; y < src->h; ++y) {
        const unsigned char* s = src->samples + (ptrdiff_t)y * src->stride;
        unsigned char* d = bitmap->buffer + (ptrdiff_t)(src->y + y) * bitmap->stride + 4 * src->x;
        for (int x = 0; x < src->w; ++x, s += 4, d += 4) {
            const unsigned sa = s[3];
            if (sa == 0)
                continue;
            if (sa == 255) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = 255;
                continue;
            }
            const unsigned da = d[3], inv = 255 - sa;
            const unsigned oa = sa + (da * inv + 127) / 255;
            for (int c = 0; c < 3; ++c) {
                const unsigned premult = s[c] + (d[c] * da * inv + 32512) / 65025;
                const unsigned v = oa ? (premult * 255 + oa / 2) / oa : 0;
                d[c] = (unsigned char)(v > 255 ? 255 : v);
            }
            d[3] = (unsigned char)oa;
        }
    }
}

void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y,
                           int size_x, int size_y, int rotate, int flags)
{
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    fz_matrix ctm;
    if (!ctx || !bitmap || !page || size_x <= 0 || size_y <= 0 ||
        !page_matrix(page, start_x, start_y, size_x, size_y, rotate, &ctm)) {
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
    const int text_aa = fz_text_aa_level(ctx), graphics_aa = fz_graphics_aa_level(ctx);
    if (flags & FPDF_RENDER_NO_SMOOTHTEXT)
        fz_set_text_aa_level(ctx, 0);
    if (flags & FPDF_RENDER_NO_SMOOTHPATH)
        fz_set_graphics_aa_level(ctx, 0);
    const int red_first = (flags & FPDF_REVERSE_BYTE_ORDER) != 0;
    /* The page's limits bound the render: MuPDF polls the cookie, which the
     * watchdog aborts when the time is up, and its allocations past the
     * budget fail. MuPDF carries on past many failures inside a page and
     * draws the rest, so either one fails the whole call: a page with parts
     * missing must not pass for the page. */
    const struct tpe_document* doc = page->doc;
    fz_cookie cookie = {0};
    struct tpe_watch watch;
    const int timed = doc->render_ms != 0;
    if (timed) {
        if (!tpe_watch_arm(&watch, &cookie, doc->render_ms)) {
            fz_set_text_aa_level(ctx, text_aa);
            fz_set_graphics_aa_level(ctx, graphics_aa);
            tpe_set_error(FPDF_ERR_PAGE);
            tpe_unlock();
            return;
        }
    }
    const struct tpe_budget budget =
        tpe_memory_budget_begin(doc->render_bytes ? doc->render_bytes : SIZE_MAX);
    fz_pixmap* volatile pix = NULL;
    volatile int ok = 1;
    fz_var(pix);
    fz_try(ctx)
    {
        fz_colorspace* cs = red_first ? fz_device_rgb(ctx) : fz_device_bgr(ctx);
        switch (bitmap->format) {
        case FPDFBitmap_Gray:
            pix = fz_new_pixmap_with_data(ctx, fz_device_gray(ctx), bitmap->width, bitmap->height,
                                          NULL, 0, bitmap->stride, bitmap->buffer);
            draw(ctx, page, pix, ctm, &clip, flags, &cookie);
            break;
        case FPDFBitmap_BGR:
            pix = fz_new_pixmap_with_data(ctx, cs, bitmap->width, bitmap->height, NULL, 0,
                                          bitmap->stride, bitmap->buffer);
            draw(ctx, page, pix, ctm, &clip, flags, &cookie);
            if (flags & FPDF_GRAYSCALE)
                to_grey(bitmap->buffer, bitmap->stride, 3, clip, red_first);
            break;
        case FPDFBitmap_BGRx:
            /* The fourth byte is unused: drawing treats it as opaque alpha. */
            for (int y = clip.y0; y < clip.y1; ++y)
                for (int x = clip.x0; x < clip.x1; ++x)
                    bitmap->buffer[(ptrdiff_t)y * bitmap->stride + 4 * x + 3] = 0xFF;
            /* fall through */
        case FPDFBitmap_BGRA:
            if (region_opaque(bitmap, clip)) {
                /* Premultiplied and straight alpha agree where alpha is 255. */
                pix = fz_new_pixmap_with_data(ctx, cs, bitmap->width, bitmap->height, NULL, 1,
                                              bitmap->stride, bitmap->buffer);
                draw(ctx, page, pix, ctm, &clip, flags, &cookie);
                if (flags & FPDF_GRAYSCALE)
                    to_grey(bitmap->buffer, bitmap->stride, 4, clip, red_first);
            } else {
                pix = fz_new_pixmap(ctx, cs, clip.x1 - clip.x0, clip.y1 - clip.y0, NULL, 1);
                pix->x = clip.x0;
                pix->y = clip.y0;
                fz_clear_pixmap(ctx, pix);
                draw(ctx, page, pix, ctm, &clip, flags, &cookie);
                if (flags & FPDF_GRAYSCALE)
                    to_grey(pix->samples, pix->stride, 4,
                            fz_make_irect(0, 0, pix->w, pix->h), red_first);
                composite(pix, bitmap);
            }
            break;
        default:
            ok = 0;
            break;
        }
    }
    fz_always(ctx)
    {
        fz_drop_pixmap(ctx, pix);
        fz_set_text_aa_level(ctx, text_aa);
        fz_set_graphics_aa_level(ctx, graphics_aa);
    }
    fz_catch(ctx) ok = 0;
    if (timed)
        tpe_watch_disarm(&watch);
    if (tpe_memory_budget_end(budget))
        ok = 0;
    if (__atomic_load_n(&cookie.abort, __ATOMIC_RELAXED))
        ok = 0;
    tpe_set_error(ok ? FPDF_ERR_SUCCESS : FPDF_ERR_PAGE);
    tpe_unlock();
}
