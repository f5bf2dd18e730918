/* Text pages made from MuPDF's structured text: the character index with its
 * generated line ends, boxes and rectangles in page space, the hit test,
 * fonts, and search. The model is described in tessivo_pdfengine.h. */
#include "EngineInternal.h"

#include <mupdf/ucdn.h>

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* ---- Handles given out, so that a closed or unknown one is refused ------ */

/* A set of pointers (open addressing, linear probing). A handle that was
 * closed is no longer in it, so a second close or a late call is refused
 * instead of reaching freed memory. Lock held. */
struct handle_set {
    void** slots;
    size_t capacity; /* a power of two, or 0 */
    size_t used;     /* live entries and tombstones */
    size_t live;
};

static char g_tombstone;
#define TOMBSTONE ((void*)&g_tombstone)

static size_t slot_of(const void* p, size_t capacity)
{
    uint64_t x = (uint64_t)(uintptr_t)p;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return (size_t)x & (capacity - 1);
}

static int handle_known(const struct handle_set* set, const void* p)
{
    if (!p || !set->capacity)
        return 0;
    for (size_t i = slot_of(p, set->capacity);; i = (i + 1) & (set->capacity - 1)) {
        if (set->slots[i] == p)
            return 1;
        if (!set->slots[i])
            return 0;
    }
}

static int handle_add(struct handle_set* set, void* p)
{
    if ((set->used + 1) * 2 > set->capacity) {
        size_t capacity = 64;
        while (capacity < (set->live + 1) * 4)
            capacity *= 2;
        void** slots = calloc(capacity, sizeof *slots);
        if (!slots)
            return 0;
        for (size_t i = 0; i < set->capacity; ++i) {
            void* q = set->slots[i];
            if (!q || q == TOMBSTONE)
                continue;
            size_t j = slot_of(q, capacity);
            while (slots[j])
                j = (j + 1) & (capacity - 1);
            slots[j] = q;
        }
        free(set->slots);
        set->slots = slots;
        set->capacity = capacity;
        set->used = set->live;
    }
    size_t i = slot_of(p, set->capacity);
    while (set->slots[i] && set->slots[i] != TOMBSTONE)
        i = (i + 1) & (set->capacity - 1);
    if (!set->slots[i])
        ++set->used;
    set->slots[i] = p;
    ++set->live;
    return 1;
}

static void handle_remove(struct handle_set* set, const void* p)
{
    if (!p || !set->capacity)
        return;
    for (size_t i = slot_of(p, set->capacity); set->slots[i]; i = (i + 1) & (set->capacity - 1)) {
        if (set->slots[i] == p) {
            set->slots[i] = TOMBSTONE;
            --set->live;
            return;
        }
    }
}

static struct handle_set g_text_pages;
static struct handle_set g_searches;

/* ---- The text page --------------------------------------------------- */

struct tpe_font_info {
    char* name;    /* without a subset prefix, UTF-8 */
    int flags;     /* the font descriptor's /Flags */
    int bold;
    int from_pdf;  /* name and flags read from the font's dictionary */
};

/* One per position; both units of a surrogate pair carry the same data. */
struct tpe_char {
    float left, top, right, bottom; /* page space */
    float size;
    int line; /* -1 for a generated CR or LF */
    int font; /* index into fonts, -1 for a generated CR or LF */
};

struct tpe_textpage {
    struct tpe_document* doc;
    int refs;   /* the text page itself plus each search on it */
    int closed; /* FPDFText_ClosePage called */
    int count;
    unsigned short* units;
    struct tpe_char* chars;
    int font_count;
    struct tpe_font_info* fonts;
    pdf_obj* resources; /* the page's, for the fonts' dictionaries */
    int fonts_resolved;
    int rect_count;     /* of the last FPDFText_CountRects */
    int rect_capacity;
    double* rects;      /* left, top, right, bottom each */
};

struct tpe_search {
    struct tpe_textpage* text;
    unsigned short* query;
    int query_length;
    unsigned long flags;
    int next;   /* where the next hit is looked for */
    int index;  /* the current hit, -1 for none */
    int length;
};

/* Building the index: growable arrays of plain memory, so a text page keeps
 * no MuPDF object but its page's resources. */
struct builder {
    int count, capacity;
    unsigned short* units;
    struct tpe_char* chars;
    int font_count, font_capacity;
    struct tpe_font_info* fonts;
    fz_font** font_keys; /* MuPDF's fonts while the structured text lives */
    int lines;
};

static void builder_free(struct builder* b)
{
    free(b->units);
    free(b->chars);
    for (int i = 0; i < b->font_count; ++i)
        free(b->fonts[i].name);
    free(b->fonts);
    free(b->font_keys);
    memset(b, 0, sizeof *b);
}

static void push_unit(fz_context* ctx, struct builder* b, unsigned short unit,
                      const struct tpe_char* data)
{
    if (b->count == b->capacity) {
        if (b->capacity > INT_MAX / 2 - 1)
            fz_throw(ctx, FZ_ERROR_GENERIC, "page text too long");
        const int capacity = b->capacity ? b->capacity * 2 : 256;
        unsigned short* units = realloc(b->units, (size_t)capacity * sizeof *units);
        if (!units)
            fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
        b->units = units;
        struct tpe_char* chars = realloc(b->chars, (size_t)capacity * sizeof *chars);
        if (!chars)
            fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
        b->chars = chars;
        b->capacity = capacity;
    }
    b->units[b->count] = unit;
    b->chars[b->count] = *data;
    ++b->count;
}

/* "ABCDEF+Name" becomes "Name": six upper-case letters and a plus sign. */
static const char* without_subset_prefix(const char* name)
{
    for (int i = 0; i < 6; ++i)
        if (name[i] < 'A' || name[i] > 'Z')
            return name;
    return name[6] == '+' ? name + 7 : name;
}

static char* copy_string(fz_context* ctx, const char* s)
{
    char* copy = strdup(s ? s : "");
    if (!copy)
        fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
    return copy;
}

/* Flags a descriptor would carry, from what MuPDF knows of a font whose
 * dictionary was not found: fixed pitch 1, serif 2, nonsymbolic 32,
 * italic 64, force bold 0x40000. */
static int flags_of_font(fz_context* ctx, fz_font* font)
{
    int flags = 32;
    const fz_font_flags_t* f = fz_font_flags(font);
    if (f && f->is_mono)
        flags |= 1;
    if (fz_font_is_serif(ctx, font))
        flags |= 2;
    if (fz_font_is_italic(ctx, font))
        flags |= 64;
    if (fz_font_is_bold(ctx, font))
        flags |= 0x40000;
    return flags;
}

static int font_index(fz_context* ctx, struct builder* b, fz_font* font, int* last)
{
    if (!font)
        return -1;
    if (*last >= 0 && b->font_keys[*last] == font)
        return *last;
    for (int i = 0; i < b->font_count; ++i)
        if (b->font_keys[i] == font)
            return *last = i;
    if (b->font_count == b->font_capacity) {
        const int capacity = b->font_capacity ? b->font_capacity * 2 : 8;
        struct tpe_font_info* fonts = realloc(b->fonts, (size_t)capacity * sizeof *fonts);
        if (!fonts)
            fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
        b->fonts = fonts;
        fz_font** keys = realloc(b->font_keys, (size_t)capacity * sizeof *keys);
        if (!keys)
            fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
        b->font_keys = keys;
        b->font_capacity = capacity;
    }
    struct tpe_font_info* info = &b->fonts[b->font_count];
    memset(info, 0, sizeof *info);
    info->name = copy_string(ctx, without_subset_prefix(fz_font_name(ctx, font)));
    info->flags = flags_of_font(ctx, font);
    info->bold = fz_font_is_bold(ctx, font);
    b->font_keys[b->font_count] = font;
    return *last = b->font_count++;
}

/* Where the characters of one line go: CR LF before the first one taken,
 * when something came before. */
struct line_state {
    int id;        /* -1 until the line's first character is taken */
    int last_font; /* the font of the character taken last */
};

static void take_char(fz_context* ctx, struct builder* b, struct line_state* line,
                      const fz_stext_char* ch, fz_matrix to_page)
{
    static const struct tpe_char generated = {0, 0, 0, 0, 0, -1, -1};
    if (line->id < 0) {
        if (b->count > 0) {
            push_unit(ctx, b, 13, &generated);
            push_unit(ctx, b, 10, &generated);
        }
        line->id = b->lines++;
    }
    const fz_rect box = fz_rect_from_quad(fz_transform_quad(ch->quad, to_page));
    struct tpe_char data;
    data.left = box.x0;
    data.right = box.x1;
    data.bottom = box.y0;
    data.top = box.y1;
    data.size = ch->size;
    data.line = line->id;
    data.font = font_index(ctx, b, ch->font, &line->last_font);
    int c = ch->c;
    /* A NUL would end the text early; surrogates and values outside
     * Unicode are no characters. */
    if (c <= 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c > 0xFFFF) {
        c -= 0x10000;
        push_unit(ctx, b, (unsigned short)(0xD800 + (c >> 10)), &data);
        push_unit(ctx, b, (unsigned short)(0xDC00 + (c & 0x3FF)), &data);
    } else {
        push_unit(ctx, b, (unsigned short)c, &data);
    }
}

/* A character whose box lies wholly outside the page's box is not on the
 * page: pages that share one content stream show different parts of it.
 * Decided by the character's whole box, as pdftotext does: a character the
 * box's edge cuts stays. */
static int outside_page(const fz_stext_char* ch, fz_rect page)
{
    const fz_rect box = fz_rect_from_quad(ch->quad);
    return box.x1 < page.x0 || box.x0 > page.x1 || box.y1 < page.y0 || box.y0 > page.y1;
}

/* The characters of the structured text that lie on the page (device
 * space, as page is). The spaces between a character on the page and one
 * left out go with the one left out, so no line starts or ends with the
 * space that led to text off the page. */
static void collect(fz_context* ctx, fz_stext_page* stext, fz_rect page, fz_matrix to_page,
                    struct builder* b)
{
    struct line_state line = {-1, -1};
    for (fz_stext_block* block = stext->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT)
            continue;
        for (fz_stext_line* l = block->u.t.first_line; l; l = l->next) {
            line.id = -1;
            const fz_stext_char* spaces = NULL; /* the first of the spaces not yet taken */
            int space_count = 0;
            int after_left_out = 0; /* the last character other than a space was left out */
            for (const fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
                const int off = outside_page(ch, page);
                if (ch->c == ' ' && !off) {
                    if (space_count++ == 0)
                        spaces = ch;
                    continue;
                }
                if (off) {
                    after_left_out = 1;
                } else {
                    for (int i = 0; i < space_count && !after_left_out; ++i, spaces = spaces->next)
                        take_char(ctx, b, &line, spaces, to_page);
                    take_char(ctx, b, &line, ch, to_page);
                    after_left_out = 0;
                }
                space_count = 0;
            }
            for (int i = 0; i < space_count && !after_left_out; ++i, spaces = spaces->next)
                take_char(ctx, b, &line, spaces, to_page);
        }
    }
}

/* Standard filter names, whole and abbreviated. MuPDF passes data under any
 * other filter on undecoded, with a warning. */
static int filter_known(fz_context* ctx, pdf_obj* name)
{
    static const char* const known[] = {
        "ASCIIHexDecode", "AHx", "ASCII85Decode", "A85", "LZWDecode", "LZW", "FlateDecode", "Fl",
        "RunLengthDecode", "RL", "CCITTFaxDecode", "CCF", "JBIG2Decode", "DCTDecode", "DCT",
        "JPXDecode", "Crypt"};
    if (!pdf_is_name(ctx, name))
        return 0;
    const char* s = pdf_to_name(ctx, name);
    for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i)
        if (strcmp(s, known[i]) == 0)
            return 1;
    return 0;
}

/* Whether the stream's data decodes to its end. MuPDF's reading stops at
 * the first error of a filter with a warning and flags the stream. */
static int stream_decodes(fz_context* ctx, pdf_obj* stream)
{
    pdf_obj* filter = pdf_dict_get(ctx, stream, PDF_NAME(Filter));
    if (pdf_is_array(ctx, filter)) {
        const int n = pdf_array_len(ctx, filter);
        for (int i = 0; i < n; ++i)
            if (!filter_known(ctx, pdf_array_get(ctx, filter, i)))
                return 0;
    } else if (filter && !filter_known(ctx, filter)) {
        return 0;
    }
    fz_stream* volatile stm = NULL;
    volatile int ok = 0;
    fz_var(stm);
    fz_try(ctx)
    {
        stm = pdf_open_stream(ctx, stream);
        unsigned char buffer[4096];
        while (fz_read(ctx, stm, buffer, sizeof buffer) > 0)
            ;
        ok = !stm->error;
    }
    fz_always(ctx) fz_drop_stream(ctx, stm);
    fz_catch(ctx) ok = 0;
    return ok;
}

/* Whether the forms of the resources, and theirs, decode. */
static int forms_decode(fz_context* ctx, pdf_obj* resources, int depth, int* budget)
{
    if (!pdf_is_dict(ctx, resources) || depth > 8)
        return 1;
    if (pdf_mark_obj(ctx, resources))
        return 1; /* a form that holds itself */
    volatile int ok = 1;
    fz_try(ctx)
    {
        pdf_obj* xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
        const int n = pdf_dict_len(ctx, xobjects);
        for (int i = 0; i < n && ok && (*budget)-- > 0; ++i) {
            pdf_obj* form = pdf_dict_get_val(ctx, xobjects, i);
            if (pdf_is_stream(ctx, form) &&
                pdf_name_eq(ctx, pdf_dict_get(ctx, form, PDF_NAME(Subtype)), PDF_NAME(Form)))
                ok = stream_decodes(ctx, form) &&
                     forms_decode(ctx, pdf_dict_get(ctx, form, PDF_NAME(Resources)), depth + 1,
                                  budget);
        }
    }
    fz_always(ctx) pdf_unmark_obj(ctx, resources);
    fz_catch(ctx) ok = 0;
    return ok;
}

/* Whether the page's content can be read: each of its content streams and
 * forms decodes. MuPDF passes over what it cannot decode with a warning, so
 * a page whose content is lost would give no text like a page that has
 * none. A part of /Contents that is no stream (a missing object) holds
 * nothing to read; nor does a page without /Contents. */
static int content_readable(fz_context* ctx, pdf_page* page)
{
    pdf_obj* contents = pdf_dict_get(ctx, page->obj, PDF_NAME(Contents));
    const int parts = pdf_is_array(ctx, contents) ? pdf_array_len(ctx, contents) : 1;
    for (int i = 0; i < parts; ++i) {
        pdf_obj* part = pdf_is_array(ctx, contents) ? pdf_array_get(ctx, contents, i) : contents;
        if (pdf_is_stream(ctx, part) && !stream_decodes(ctx, part))
            return 0;
    }
    int budget = 4096;
    return forms_decode(ctx, pdf_page_resources(ctx, page), 0, &budget);
}

static struct tpe_textpage* text_page_of(FPDF_TEXTPAGE text_page)
{
    return handle_known(&g_text_pages, text_page) && !text_page->closed ? text_page : NULL;
}

static void release_text_page(fz_context* ctx, struct tpe_textpage* text)
{
    if (--text->refs > 0)
        return;
    handle_remove(&g_text_pages, text);
    pdf_drop_obj(ctx, text->resources);
    for (int i = 0; i < text->font_count; ++i)
        free(text->fonts[i].name);
    free(text->fonts);
    free(text->units);
    free(text->chars);
    free(text->rects);
    tpe_release_document(text->doc);
    free(text);
    tpe_object_released();
}

FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page)
{
    tpe_lock();
    fz_context* ctx = tpe_ctx();
    if (!ctx || !page) {
        tpe_set_error(FPDF_ERR_PAGE);
        tpe_unlock();
        return NULL;
    }
    /* Making the text interprets the whole page, as drawing does: the same
     * limits of time and memory hold. */
    const struct tpe_document* doc = page->doc;
    fz_cookie cookie = {0};
    struct tpe_watch watch;
    const int timed = doc->render_ms != 0;
    if (timed && !tpe_watch_arm(&watch, &cookie, doc->render_ms)) {
        tpe_set_error(FPDF_ERR_PAGE);
        tpe_unlock();
        return NULL;
    }
    const struct tpe_budget budget =
        tpe_memory_budget_begin(doc->render_bytes ? doc->render_bytes : SIZE_MAX);
    struct builder b;
    memset(&b, 0, sizeof b);
    fz_stext_page* volatile stext = NULL;
    fz_device* volatile dev = NULL;
    pdf_obj* volatile resources = NULL;
    volatile int ok = 1;
    fz_var(stext);
    fz_var(dev);
    fz_var(resources);
    fz_try(ctx)
    {
        pdf_page* pdf = (pdf_page*)page->page;
        fz_rect media;
        fz_matrix ctm;
        pdf_page_transform(ctx, pdf, &media, &ctm);
        const fz_rect bounds = fz_bound_page(ctx, page->page);
        stext = fz_new_stext_page(ctx, bounds);
        const fz_stext_options options = {0, 0}; /* ligatures expanded, white space as spaces */
        dev = fz_new_stext_device(ctx, stext, &options);
        fz_run_page(ctx, page->page, dev, fz_identity, &cookie);
        fz_close_device(ctx, dev);
        collect(ctx, stext, bounds, fz_invert_matrix(ctm), &b);
        resources = pdf_keep_obj(ctx, pdf_page_resources(ctx, pdf));
        /* A page without text is only a page without text when its content
         * could be read; MuPDF's warnings alone tell nothing (it warns about
         * many harmless things). */
        if (b.count == 0 && !__atomic_load_n(&cookie.abort, __ATOMIC_RELAXED) &&
            !content_readable(ctx, pdf))
            ok = 0;
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, dev);
        fz_drop_stext_page(ctx, stext);
    }
    fz_catch(ctx) ok = 0;
    if (timed)
        tpe_watch_disarm(&watch);
    if (tpe_memory_budget_end(budget) || __atomic_load_n(&cookie.abort, __ATOMIC_RELAXED))
        ok = 0;
    struct tpe_textpage* text = NULL;
    if (ok) {
        text = calloc(1, sizeof *text);
        if (text && !handle_add(&g_text_pages, text)) {
            free(text);
            text = NULL;
        }
    }
    if (!text) {
        pdf_drop_obj(ctx, resources);
        builder_free(&b);
        tpe_set_error(FPDF_ERR_PAGE);
        tpe_unlock();
        return NULL;
    }
    text->doc = page->doc;
    ++text->doc->refs;
    text->refs = 1;
    text->count = b.count;
    text->units = b.units;
    text->chars = b.chars;
    text->font_count = b.font_count;
    text->fonts = b.fonts;
    text->resources = resources;
    free(b.font_keys);
    tpe_object_created();
    tpe_set_error(FPDF_ERR_SUCCESS);
    tpe_unlock();
    return text;
}

void FPDFText_ClosePage(FPDF_TEXTPAGE text_page)
{
    if (!text_page)
        return;
    tpe_lock();
    struct tpe_textpage* text = text_page_of(text_page);
    if (text) {
        text->closed = 1;
        release_text_page(tpe_ctx(), text);
    }
    tpe_unlock();
}

int FPDFText_CountChars(FPDF_TEXTPAGE text_page)
{
    tpe_lock();
    const struct tpe_textpage* text = text_page_of(text_page);
    const int count = text ? text->count : -1;
    tpe_unlock();
    return count;
}

unsigned int FPDFText_GetUnicode(FPDF_TEXTPAGE text_page, int index)
{
    tpe_lock();
    const struct tpe_textpage* text = text_page_of(text_page);
    const unsigned int unit = text && index >= 0 && index < text->count ? text->units[index] : 0;
    tpe_unlock();
    return unit;
}

int FPDFText_GetText(FPDF_TEXTPAGE text_page, int start_index, int count, unsigned short* result)
{
    tpe_lock();
    const struct tpe_textpage* text = text_page_of(text_page);
    int written = 0;
    if (text && result && count >= 0 && start_index >= 0 && start_index < text->count) {
        int n = text->count - start_index;
        if (n > count)
            n = count;
        memcpy(result, text->units + start_index, (size_t)n * sizeof *result);
        result[n] = 0;
        written = n + 1;
    }
    tpe_unlock();
    return written;
}

static const struct tpe_char* real_char(const struct tpe_textpage* text, int index)
{
    if (!text || index < 0 || index >= text->count || text->chars[index].font < 0)
        return NULL;
    return &text->chars[index];
}

double FPDFText_GetFontSize(FPDF_TEXTPAGE text_page, int index)
{
    tpe_lock();
    const struct tpe_char* ch = real_char(text_page_of(text_page), index);
    const double size = ch ? ch->size : 0.0;
    tpe_unlock();
    return size;
}

double FPDFText_GetCharFontSize(FPDF_TEXTPAGE text_page, int index)
{
    return FPDFText_GetFontSize(text_page, index);
}

/* Names and flags from the font dictionaries of the page's resources, and
 * of the forms they hold, matched to the text's fonts by MuPDF's name for
 * the loaded font. Done once per text page, when first asked for. */
struct font_walk {
    struct tpe_textpage* text;
    int unresolved;
    int budget; /* font and form dictionaries still to look at */
};

static void resolve_in(fz_context* ctx, pdf_document* doc, pdf_obj* resources,
                       struct font_walk* walk, int depth)
{
    if (!pdf_is_dict(ctx, resources) || depth > 8 || walk->unresolved == 0)
        return;
    if (pdf_mark_obj(ctx, resources))
        return; /* a form that holds itself */
    fz_try(ctx)
    {
        pdf_obj* fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
        const int n = pdf_dict_len(ctx, fonts);
        for (int i = 0; i < n && walk->unresolved > 0 && walk->budget-- > 0; ++i) {
            pdf_obj* dict = pdf_dict_get_val(ctx, fonts, i);
            if (!pdf_is_dict(ctx, dict))
                continue;
            pdf_font_desc* volatile desc = NULL;
            fz_var(desc);
            fz_try(ctx)
            {
                desc = pdf_load_font(ctx, doc, resources, dict);
                const char* loaded = desc->font ? fz_font_name(ctx, desc->font) : NULL;
                const char* base = pdf_to_name(ctx, pdf_dict_get(ctx, dict, PDF_NAME(BaseFont)));
                for (int k = 0; loaded && k < walk->text->font_count; ++k) {
                    struct tpe_font_info* info = &walk->text->fonts[k];
                    if (info->from_pdf ||
                        strcmp(info->name, without_subset_prefix(loaded)) != 0)
                        continue;
                    if (*base) {
                        char* name = strdup(without_subset_prefix(base));
                        if (name) {
                            free(info->name);
                            info->name = name;
                        }
                    }
                    info->flags = desc->flags;
                    info->bold = info->bold || (desc->flags & 0x40000) != 0;
                    info->from_pdf = 1;
                    --walk->unresolved;
                }
            }
            fz_always(ctx) pdf_drop_font(ctx, desc);
            fz_catch(ctx)
            {
                /* a font that cannot be loaded keeps what MuPDF knew */
            }
        }
        pdf_obj* forms = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
        const int m = pdf_dict_len(ctx, forms);
        for (int i = 0; i < m && walk->unresolved > 0 && walk->budget-- > 0; ++i) {
            pdf_obj* form = pdf_dict_get_val(ctx, forms, i);
            if (pdf_name_eq(ctx, pdf_dict_get(ctx, form, PDF_NAME(Subtype)), PDF_NAME(Form)))
                resolve_in(ctx, doc, pdf_dict_get(ctx, form, PDF_NAME(Resources)), walk,
                           depth + 1);
        }
    }
    fz_always(ctx) pdf_unmark_obj(ctx, resources);
    fz_catch(ctx)
    {
        /* what was found so far stands */
    }
}

static void resolve_fonts(fz_context* ctx, struct tpe_textpage* text)
{
    if (text->fonts_resolved)
        return;
    text->fonts_resolved = 1;
    struct font_walk walk = {text, text->font_count, 4096};
    resolve_in(ctx, text->doc->pdf, text->resources, &walk, 0);
}

int FPDFText_GetFontWeight(FPDF_TEXTPAGE text_page, int index)
{
    tpe_lock();
    struct tpe_textpage* text = text_page_of(text_page);
    const struct tpe_char* ch = real_char(text, index);
    int weight = -1;
    if (ch) {
        resolve_fonts(tpe_ctx(), text);
        weight = text->fonts[ch->font].bold ? 700 : 400;
    }
    tpe_unlock();
    return weight;
}

unsigned long FPDFText_GetFontInfo(FPDF_TEXTPAGE text_page, int index, void* buffer,
                                   unsigned long buflen, int* flags)
{
    tpe_lock();
    struct tpe_textpage* text = text_page_of(text_page);
    const struct tpe_char* ch = real_char(text, index);
    unsigned long needed = 0;
    if (ch) {
        resolve_fonts(tpe_ctx(), text);
        const struct tpe_font_info* info = &text->fonts[ch->font];
        needed = (unsigned long)strlen(info->name) + 1;
        if (buffer && buflen >= needed)
            memcpy(buffer, info->name, needed);
        if (flags)
            *flags = info->flags;
    }
    tpe_unlock();
    return needed;
}

FPDF_BOOL FPDFText_GetLooseCharBox(FPDF_TEXTPAGE text_page, int index, FS_RECTF* rect)
{
    tpe_lock();
    const struct tpe_char* ch = real_char(text_page_of(text_page), index);
    if (ch && rect) {
        rect->left = ch->left;
        rect->top = ch->top;
        rect->right = ch->right;
        rect->bottom = ch->bottom;
    }
    tpe_unlock();
    return ch && rect;
}

int FPDFText_GetCharIndexAtPos(FPDF_TEXTPAGE text_page, double x, double y, double xTolerance,
                               double yTolerance)
{
    tpe_lock();
    const struct tpe_textpage* text = text_page_of(text_page);
    if (!text) {
        tpe_unlock();
        return -3;
    }
    if (isnan(x) || isnan(y)) {
        tpe_unlock();
        return -1;
    }
    const double xt = xTolerance > 0 ? xTolerance : 0, yt = yTolerance > 0 ? yTolerance : 0;
    int found = -1;
    double nearest = INFINITY;
    for (int i = 0; i < text->count; ++i) {
        const struct tpe_char* ch = &text->chars[i];
        /* The second unit of a pair shares the first one's box. */
        if (ch->font < 0 || (i > 0 && text->units[i] >= 0xDC00 && text->units[i] <= 0xDFFF &&
                             text->units[i - 1] >= 0xD800 && text->units[i - 1] <= 0xDBFF))
            continue;
        const double dx = fmax(fmax(ch->left - x, x - ch->right), 0.0);
        const double dy = fmax(fmax(ch->bottom - y, y - ch->top), 0.0);
        if (dx == 0 && dy == 0) {
            found = i;
            break;
        }
        if (dx <= xt && dy <= yt && dx * dx + dy * dy < nearest) {
            nearest = dx * dx + dy * dy;
            found = i;
        }
    }
    tpe_unlock();
    return found;
}

static int store_rect(struct tpe_textpage* text, const struct tpe_char* ch)
{
    if (text->rect_count == text->rect_capacity) {
        const int capacity = text->rect_capacity ? text->rect_capacity * 2 : 16;
        double* rects = realloc(text->rects, (size_t)capacity * 4 * sizeof *rects);
        if (!rects)
            return 0;
        text->rects = rects;
        text->rect_capacity = capacity;
    }
    double* r = text->rects + 4 * text->rect_count++;
    r[0] = ch->left;
    r[1] = ch->top;
    r[2] = ch->right;
    r[3] = ch->bottom;
    return 1;
}

int FPDFText_CountRects(FPDF_TEXTPAGE text_page, int start_index, int count)
{
    tpe_lock();
    struct tpe_textpage* text = text_page_of(text_page);
    if (!text || start_index < 0 || start_index >= text->count || count < -1) {
        if (text)
            text->rect_count = 0;
        tpe_unlock();
        return 0;
    }
    int end = text->count;
    if (count != -1 && count < end - start_index)
        end = start_index + count;
    text->rect_count = 0;
    int line = -1;
    for (int i = start_index; i < end; ++i) {
        const struct tpe_char* ch = &text->chars[i];
        if (ch->font < 0)
            continue;
        if (ch->line != line || text->rect_count == 0) {
            if (!store_rect(text, ch)) {
                text->rect_count = 0;
                break;
            }
            line = ch->line;
            continue;
        }
        double* r = text->rects + 4 * (text->rect_count - 1);
        r[0] = fmin(r[0], ch->left);
        r[1] = fmax(r[1], ch->top);
        r[2] = fmax(r[2], ch->right);
        r[3] = fmin(r[3], ch->bottom);
    }
    const int rects = text->rect_count;
    tpe_unlock();
    return rects;
}

FPDF_BOOL FPDFText_GetRect(FPDF_TEXTPAGE text_page, int rect_index, double* left, double* top,
                           double* right, double* bottom)
{
    tpe_lock();
    const struct tpe_textpage* text = text_page_of(text_page);
    const int ok = text && left && top && right && bottom && rect_index >= 0 &&
                   rect_index < text->rect_count;
    if (ok) {
        const double* r = text->rects + 4 * rect_index;
        *left = r[0];
        *top = r[1];
        *right = r[2];
        *bottom = r[3];
    }
    tpe_unlock();
    return ok;
}

/* ---- Search ----------------------------------------------------------- */

/* The code point at *i, which moves past it. */
static int next_code_point(const unsigned short* units, int length, int* i)
{
    const int c = units[(*i)++];
    if (c >= 0xD800 && c <= 0xDBFF && *i < length && units[*i] >= 0xDC00 && units[*i] <= 0xDFFF)
        return 0x10000 + ((c - 0xD800) << 10) + (units[(*i)++] - 0xDC00);
    return c;
}

/* The code point that ends right before position i. */
static int code_point_before(const unsigned short* units, int i)
{
    const int c = units[i - 1];
    if (c >= 0xDC00 && c <= 0xDFFF && i >= 2 && units[i - 2] >= 0xD800 && units[i - 2] <= 0xDBFF)
        return 0x10000 + ((units[i - 2] - 0xD800) << 10) + (c - 0xDC00);
    return c;
}

/* Simple case folding: the lower-case mapping, and the lower-case letters
 * that fold to another one. */
static int fold(int c)
{
    switch (c) {
    case 0x00B5: return 0x03BC; /* micro sign */
    case 0x017F: return 's';    /* long s */
    case 0x0345: return 0x03B9;
    case 0x03C2: return 0x03C3; /* final sigma */
    case 0x03D0: return 0x03B2;
    case 0x03D1: return 0x03B8;
    case 0x03D5: return 0x03C6;
    case 0x03D6: return 0x03C0;
    case 0x03F0: return 0x03BA;
    case 0x03F1: return 0x03C1;
    case 0x03F5: return 0x03B5;
    case 0x1E9B: return 0x1E61;
    case 0x1E9E: return 0x00DF; /* capital sharp s */
    case 0x1FBE: return 0x03B9;
    default: return fz_tolower(c);
    }
}

static int is_word_char(int c)
{
    const int category = ucdn_get_general_category((uint32_t)c);
    return category == UCDN_GENERAL_CATEGORY_LL || category == UCDN_GENERAL_CATEGORY_LM ||
           category == UCDN_GENERAL_CATEGORY_LO || category == UCDN_GENERAL_CATEGORY_LT ||
           category == UCDN_GENERAL_CATEGORY_LU || category == UCDN_GENERAL_CATEGORY_ND;
}

/* The units of a hit of the query at pos, or 0. */
static int match_at(const struct tpe_search* s, int pos)
{
    const struct tpe_textpage* text = s->text;
    const int match_case = (s->flags & FPDF_MATCHCASE) != 0;
    int i = pos, j = 0;
    while (j < s->query_length) {
        if (i >= text->count)
            return 0;
        int a = next_code_point(text->units, text->count, &i);
        int b = next_code_point(s->query, s->query_length, &j);
        if (!match_case) {
            a = fold(a);
            b = fold(b);
        }
        if (a != b)
            return 0;
    }
    if (s->flags & FPDF_MATCHWHOLEWORD) {
        if (pos > 0 && is_word_char(code_point_before(text->units, pos)))
            return 0;
        int after = i;
        if (i < text->count && is_word_char(next_code_point(text->units, text->count, &after)))
            return 0;
    }
    return i - pos;
}

static struct tpe_search* search_of(FPDF_SCHHANDLE handle)
{
    return handle_known(&g_searches, handle) ? handle : NULL;
}

FPDF_SCHHANDLE FPDFText_FindStart(FPDF_TEXTPAGE text_page, FPDF_WIDESTRING findwhat,
                                  unsigned long flags, int start_index)
{
    tpe_lock();
    struct tpe_textpage* text = text_page_of(text_page);
    if (!text || !findwhat) {
        tpe_unlock();
        return NULL;
    }
    size_t length = 0;
    while (findwhat[length])
        ++length;
    struct tpe_search* s = length <= (size_t)INT_MAX ? calloc(1, sizeof *s) : NULL;
    if (s) {
        s->query = malloc((length + 1) * sizeof *s->query);
        if (!s->query || !handle_add(&g_searches, s)) {
            free(s->query);
            free(s);
            s = NULL;
        }
    }
    if (s) {
        memcpy(s->query, findwhat, (length + 1) * sizeof *s->query);
        s->query_length = (int)length;
        s->flags = flags;
        s->text = text;
        s->next = start_index < 0 ? 0 : start_index > text->count ? text->count : start_index;
        s->index = -1;
        ++text->refs;
    }
    tpe_unlock();
    return s;
}

FPDF_BOOL FPDFText_FindNext(FPDF_SCHHANDLE handle)
{
    tpe_lock();
    struct tpe_search* s = search_of(handle);
    int found = 0;
    if (s) {
        s->index = -1;
        s->length = 0;
        /* An empty query has nothing to find; the search ends at once. */
        const struct tpe_textpage* text = s->text;
        for (int pos = s->query_length > 0 ? s->next : text->count; pos < text->count; ++pos) {
            /* A hit never starts between the two units of a pair. */
            if (pos > 0 && text->units[pos] >= 0xDC00 && text->units[pos] <= 0xDFFF &&
                text->units[pos - 1] >= 0xD800 && text->units[pos - 1] <= 0xDBFF)
                continue;
            const int length = match_at(s, pos);
            if (length > 0) {
                s->index = pos;
                s->length = length;
                s->next = pos + length;
                found = 1;
                break;
            }
        }
        if (!found)
            s->next = text->count;
    }
    tpe_unlock();
    return found;
}

int FPDFText_GetSchResultIndex(FPDF_SCHHANDLE handle)
{
    tpe_lock();
    const struct tpe_search* s = search_of(handle);
    const int index = s ? s->index : -1;
    tpe_unlock();
    return index;
}

int FPDFText_GetSchCount(FPDF_SCHHANDLE handle)
{
    tpe_lock();
    const struct tpe_search* s = search_of(handle);
    const int length = s ? s->length : 0;
    tpe_unlock();
    return length;
}

void FPDFText_FindClose(FPDF_SCHHANDLE handle)
{
    if (!handle)
        return;
    tpe_lock();
    struct tpe_search* s = search_of(handle);
    if (s) {
        handle_remove(&g_searches, s);
        release_text_page(tpe_ctx(), s->text);
        free(s->query);
        free(s);
    }
    tpe_unlock();
}
