/* The outline (bookmarks), the /Next chains of actions, and the plain object
 * calls the outline editor writes with. Handles are the document's own
 * objects, resolved: a bookmark is its item dictionary, an action its
 * dictionary, a destination its array, a dictionary or array handle the
 * object itself. They stay valid until the object is deleted or, for a
 * direct object, until the entry that holds it is replaced.
 *
 * Damaged outlines may link items in loops (/Next, /First, /Parent): every
 * walk here stops at the first item it has seen before and at a depth no
 * real outline reaches. */
#include "EngineInternal.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Deeper than any real outline; a /Parent chain longer than this loops. */
#define TPE_OUTLINE_DEPTH 512

/* ---- helpers ------------------------------------------------------------ */

/* The number of the indirect object obj is, 0 for a direct object. */
static int indirect_num(fz_context* ctx, pdf_obj* obj)
{
    /* A null obj counts as direct, so put_ref can pass on a missing neighbour without a check of
       its own. */
    if (!obj)
        return 0;
    if (pdf_is_indirect(ctx, obj))
        return pdf_to_num(ctx, obj);
    /* A resolved container has lost its reference but still knows the number of the indirect
       object it belongs to. That number alone is not proof: a dictionary nested inside object 12
       reports 12 as well. */
    const int num = pdf_obj_parent_num(ctx, obj);
    pdf_document* doc = pdf_get_bound_document(ctx, obj);
    if (num <= 0 || !doc || num >= pdf_xref_len(ctx, doc))
        return 0;
    /* Looking the number up again and comparing pointers tells the two apart. For object 12 itself
       the lookup gives obj back and the answer is 12; for a dictionary nested in it the lookup
       gives the outer dictionary and the answer is 0. */
    pdf_obj* ref = pdf_new_indirect(ctx, doc, num, 0);
    pdf_obj* resolved = NULL;
    /* An object that cannot be loaded is treated as direct, so this lookup failing does not abort
       the caller. */
    fz_try(ctx) resolved = pdf_resolve_indirect(ctx, ref);
    fz_always(ctx) pdf_drop_obj(ctx, ref);
    fz_catch(ctx) resolved = NULL;
    return resolved == obj ? num : 0;
}

/* Stores obj under key: a reference when it is an indirect object. */
static void put_ref(fz_context* ctx, pdf_document* doc, pdf_obj* dict, pdf_obj* key, pdf_obj* obj)
{
    /* A null obj removes the key. The link and unlink code relies on this: the first child ends up
       without /Prev and the last one without /Next, rather than with a null entry. */
    const int num = indirect_num(ctx, obj);
    if (num > 0)
        pdf_dict_put_drop(ctx, dict, key, pdf_new_indirect(ctx, doc, num, 0));
    else if (obj)
        pdf_dict_put(ctx, dict, key, obj);
    else
        pdf_dict_del(ctx, dict, key);
}

/* A new indirect dictionary, resolved (the document holds it). */
static pdf_obj* new_indirect_dict(fz_context* ctx, pdf_document* doc)
{
    pdf_obj* ref = pdf_add_new_dict(ctx, doc, 4);
    pdf_obj* dict = pdf_resolve_indirect(ctx, ref);
    /* Dropping the reference leaves the dictionary alive because the document's object table still
       holds it. The caller gets a borrowed pointer and must not drop it. */
    pdf_drop_obj(ctx, ref);
    return dict;
}

/* Finds the outline dictionary through the trailer's catalog. With create set, a missing one is
   made and hooked into the catalog; without it, reading a document that has no bookmarks changes
   nothing. The result is borrowed. */
static pdf_obj* outline_root(fz_context* ctx, pdf_document* doc, int create)
{
    pdf_obj* catalog = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* outlines = pdf_dict_get(ctx, catalog, PDF_NAME(Outlines));
    if (pdf_is_dict(ctx, outlines))
        return pdf_resolve_indirect(ctx, outlines);
    /* NULL is possible even with create set, when there is no catalog to hang the outline on, so
       callers that create still have to check. */
    if (!create || !pdf_is_dict(ctx, catalog))
        return NULL;
    outlines = new_indirect_dict(ctx, doc);
    pdf_dict_put(ctx, outlines, PDF_NAME(Type), PDF_NAME(Outlines));
    put_ref(ctx, doc, catalog, PDF_NAME(Outlines), outlines);
    return outlines;
}

/* Reads a link as a resolved dictionary, or NULL when the entry is missing or of another type.
   Because the result is resolved, the walks can compare items by pointer, which would not work on
   two separate references to the same object. */
static pdf_obj* get_dict(fz_context* ctx, pdf_obj* dict, pdf_obj* key)
{
    pdf_obj* value = pdf_dict_get(ctx, dict, key);
    return pdf_is_dict(ctx, value) ? pdf_resolve_indirect(ctx, value) : NULL;
}

/* A set of visited objects for the walks: small, linear, bounded. */
struct seen {
    /* Borrowed object pointers in an array from fz_realloc. Whoever declares the set starts it at
       {0} and frees items in fz_always, as the walk may throw. */
    pdf_obj** items;
    int count, capacity;
};

/* 1 when obj was seen before (a loop), else notes it. */
static int seen_before(fz_context* ctx, struct seen* s, pdf_obj* obj)
{
    /* Each lookup scans the whole set, so a walk over n items costs about n * n / 2 comparisons. */
    for (int i = 0; i < s->count; ++i)
        if (s->items[i] == obj)
            return 1;
    /* Grows from 0 to 64, then 128, 256 and so on. The capacity is raised after fz_realloc has
       returned, so when that throws the set still describes its old array and can be freed. */
    if (s->count == s->capacity) {
        const int capacity = s->capacity ? s->capacity * 2 : 64;
        s->items = fz_realloc(ctx, s->items, (size_t)capacity * sizeof(pdf_obj*));
        s->capacity = capacity;
    }
    s->items[s->count++] = obj;
    return 0;
}

/* The number of items an open item shows below it: each child, and the
 * items an open child shows. Children's /Count are taken as they stand. */
static int visible_below(fz_context* ctx, pdf_obj* item)
{
    /* Three children with /Count 2, /Count -4 and no /Count give 3 for themselves plus 2 for the
       open one, 5 in all. The closed child adds nothing beyond itself. */
    int total = 0, steps = 0;
    pdf_obj* first = get_dict(ctx, item, PDF_NAME(First));
    for (pdf_obj* child = first; child && steps < 1000000; child = get_dict(ctx, child, PDF_NAME(Next)), ++steps) {
        /* The first child is met again when the sibling chain closes on itself; without this stop
           the children would be counted over and over until one of the limits. */
        if (steps > 0 && child == first)
            break;
        const int count = pdf_dict_get_int(ctx, child, PDF_NAME(Count));
        total += 1 + (count > 0 ? count : 0);
        if (total > 100000000)
            break;
    }
    return total;
}

/* Sets the item's /Count from its children, keeping its open state (an
 * item that had none and now has children opens; the outline root is always
 * open); a leaf loses its /Count. */
static void recount(fz_context* ctx, pdf_obj* item, int is_root)
{
    /* Having children is decided by /First alone. The root keeps an explicit 0 when it empties,
       while an ordinary item drops the key. */
    if (!pdf_dict_get(ctx, item, PDF_NAME(First))) {
        if (is_root)
            pdf_dict_put_int(ctx, item, PDF_NAME(Count), 0);
        else
            pdf_dict_del(ctx, item, PDF_NAME(Count));
        return;
    }
    pdf_obj* old = pdf_dict_get(ctx, item, PDF_NAME(Count));
    /* The sign of /Count carries the open state: positive is open, negative is closed. A closed
       item at -1 that gains a second leaf child becomes -2, while an item without /Count that
       gains two becomes 2. */
    const int open = is_root || !old || pdf_to_int(ctx, old) > 0;
    const int below = visible_below(ctx, item);
    pdf_dict_put_int(ctx, item, PDF_NAME(Count), open ? below : -below);
}

/* Recounts item and each of its ancestors up to the outline root. */
static void recount_up(fz_context* ctx, pdf_document* doc, pdf_obj* item)
{
    /* The root is looked up without creating it. It is needed to recognise where the climb ends
       and to give the root its always-open treatment. */
    pdf_obj* root = outline_root(ctx, doc, 0);
    struct seen s = {0};
    fz_try(ctx)
    {
        /* The order has to be bottom up, because visible_below trusts the /Count stored in each
           child: an ancestor comes out right only after the item below it was recounted. A null
           item simply does nothing, which lets callers pass on a missing parent. */
        for (int depth = 0; item && depth < TPE_OUTLINE_DEPTH && !seen_before(ctx, &s, item); ++depth) {
            recount(ctx, item, item == root);
            if (item == root)
                break;
            item = get_dict(ctx, item, PDF_NAME(Parent));
        }
    }
    fz_always(ctx) fz_free(ctx, s.items);
    fz_catch(ctx) fz_rethrow(ctx);
}

/* The parent dictionary of an item: its /Parent, the outline root when it
 * has none. */
static pdf_obj* parent_of(fz_context* ctx, pdf_document* doc, pdf_obj* item)
{
    /* NULL comes back when the item has no /Parent and the document has no outline either; callers
       test for it or hand it to code that accepts it. */
    pdf_obj* parent = get_dict(ctx, item, PDF_NAME(Parent));
    return parent ? parent : outline_root(ctx, doc, 0);
}

/* Takes the item out of its parent's list of children, mending /First,
 * /Last, /Prev and /Next; the item keeps its own subtree. */
static void unlink_item(fz_context* ctx, pdf_document* doc, pdf_obj* item, pdf_obj* parent)
{
    /* Both neighbours are read before anything is written, since the item's own links are removed
       at the end. */
    pdf_obj* prev = get_dict(ctx, item, PDF_NAME(Prev));
    pdf_obj* next = get_dict(ctx, item, PDF_NAME(Next));
    /* With siblings A, B, C and B taken out, A's /Next becomes C and C's /Prev becomes A. If B was
       the last, next is NULL and put_ref deletes A's /Next instead. */
    if (prev)
        put_ref(ctx, doc, prev, PDF_NAME(Next), next);
    if (next)
        put_ref(ctx, doc, next, PDF_NAME(Prev), prev);
    if (parent) {
        /* The parent's ends move only if they point at this very item. Taking out an only child
           removes both /First and /Last, which is how recount then recognises the parent as a
           leaf. */
        if (get_dict(ctx, parent, PDF_NAME(First)) == item)
            put_ref(ctx, doc, parent, PDF_NAME(First), next);
        if (get_dict(ctx, parent, PDF_NAME(Last)) == item)
            put_ref(ctx, doc, parent, PDF_NAME(Last), prev);
    }
    /* /Parent stays as it was; link_item overwrites it when the item is put somewhere else. */
    pdf_dict_del(ctx, item, PDF_NAME(Prev));
    pdf_dict_del(ctx, item, PDF_NAME(Next));
}

/* Inserts the item among parent's children at index (past the end:
 * last). */
static void link_item(fz_context* ctx, pdf_document* doc, pdf_obj* item, pdf_obj* parent, int index)
{
    pdf_obj* before = NULL; /* the child that comes after the item */
    pdf_obj* after = NULL;  /* the child that comes before it */
    struct seen s = {0};
    fz_try(ctx)
    {
        pdf_obj* child = get_dict(ctx, parent, PDF_NAME(First));
        /* For children A and B and index 1, the walk passes A (after = A) and stops at B (before =
           B), so the item lands between them. With index 5 it runs off the end: after is B and
           before stays NULL, making the item the last child. A looping chain ends the same way, at
           the last child not yet seen. */
        for (int i = 0; child && !seen_before(ctx, &s, child); ++i) {
            if (i == index) {
                before = child;
                break;
            }
            after = child;
            child = get_dict(ctx, child, PDF_NAME(Next));
        }
    }
    fz_always(ctx) fz_free(ctx, s.items);
    /* An error during the walk leaves here before the first write, so the list is still as it was. */
    fz_catch(ctx) fz_rethrow(ctx);
    /* The item gets its own links first, a NULL neighbour clearing the key, and the neighbours or
       the parent's ends are then pointed at it. The item must already be unlinked from any former
       place, as nothing here mends the old list. */
    put_ref(ctx, doc, item, PDF_NAME(Parent), parent);
    put_ref(ctx, doc, item, PDF_NAME(Prev), after);
    put_ref(ctx, doc, item, PDF_NAME(Next), before);
    /* Without a child in front, the item is the new /First; the same reasoning below makes it
       /Last when no child follows. */
    if (after)
        put_ref(ctx, doc, after, PDF_NAME(Next), item);
    else
        put_ref(ctx, doc, parent, PDF_NAME(First), item);
    if (before)
        put_ref(ctx, doc, before, PDF_NAME(Prev), item);
    else
        put_ref(ctx, doc, parent, PDF_NAME(Last), item);
}

/* Whether candidate is item or lies below it (through /Parent). */
static int is_within(fz_context* ctx, pdf_obj* candidate, pdf_obj* item)
{
    /* The candidate itself is tested first, so an item counts as lying within itself and Move
       refuses to place a bookmark under itself. The depth limit ends a /Parent chain that loops. */
    for (int depth = 0; candidate && depth < TPE_OUTLINE_DEPTH; ++depth) {
        if (candidate == item)
            return 1;
        candidate = get_dict(ctx, candidate, PDF_NAME(Parent));
    }
    return 0;
}

/* UTF-8 to UTF-16LE with a 2-byte terminator: the bytes needed, copied
 * when buffer holds them. */
static unsigned long copy_out_utf16(fz_context* ctx, const char* text, void* buffer, unsigned long buflen)
{
    /* The first pass only measures. Code points above U+FFFF take two units, the rest one. */
    size_t units = 0;
    for (const char* p = text; *p;) {
        int rune;
        p += fz_chartorune(&rune, p);
        units += rune > 0xFFFF ? 2 : 1;
    }
    /* The terminator counts as one unit: an empty text needs 2 bytes, "A" needs 4, and a single
       character above U+FFFF needs 6. */
    const unsigned long needed = (unsigned long)(units + 1) * 2;
    /* A short buffer is left untouched rather than filled in part. Callers can therefore ask with
       a null buffer, allocate the returned number of bytes and call again. */
    if (!buffer || buflen < needed)
        return needed;
    unsigned char* out = buffer;
    for (const char* p = text; *p;) {
        int rune;
        p += fz_chartorune(&rune, p);
        unsigned short u[2];
        int n = 1;
        /* U+1F600 minus 0x10000 is 0xF600; its top bits give 0xD83D and its low ten bits 0xDE00,
           written as the bytes 3D D8 00 DE. */
        if (rune > 0xFFFF) {
            rune -= 0x10000;
            u[0] = (unsigned short)(0xD800 + (rune >> 10));
            u[1] = (unsigned short)(0xDC00 + (rune & 0x3FF));
            n = 2;
        } else
            u[0] = (unsigned short)rune;
        /* Writing byte by byte, low byte first, fixes the order whatever the host uses and puts no
           alignment demand on the caller's buffer. */
        for (int k = 0; k < n; ++k) {
            *out++ = (unsigned char)(u[k] & 0xFF);
            *out++ = (unsigned char)(u[k] >> 8);
        }
    }
    out[0] = out[1] = 0;
    (void)ctx;
    return needed;
}

/* A NUL-terminated UTF-16 text as UTF-8, allocated. */
static char* wide_to_utf8(fz_context* ctx, FPDF_WIDESTRING text)
{
    /* The length is counted in 16-bit units up to the first zero unit, so the text must be
       terminated. */
    size_t units = 0;
    while (text[units])
        ++units;
    /* Three bytes for each unit is enough: a single unit becomes at most three UTF-8 bytes, and a
       surrogate pair becomes four from two units. The caller releases the result with fz_free. */
    char* out = fz_malloc(ctx, units * 3 + 1);
    char* p = out;
    for (size_t i = 0; i < units; ++i) {
        int rune = text[i];
        /* A high half counts as part of a pair only when a low half follows. A half on its own
           becomes U+FFFD, so the output stays valid UTF-8. */
        if (rune >= 0xD800 && rune < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            /* 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200, which is U+1F600. The extra
               step of i skips the low half just used. */
            rune = 0x10000 + ((rune - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (rune >= 0xD800 && rune < 0xE000)
            rune = 0xFFFD;
        p += fz_runetochar(p, rune);
    }
    *p = 0;
    return out;
}

/* Runs body under the lock with MuPDF's exceptions caught: ok is 0 when it
 * threw. */
#define TPE_GUARDED(ok, body)                                                                       \
    do {                                                                                            \
        tpe_lock();                                                                                 \
        fz_context* ctx = tpe_ctx();                                                                \
        if (!ctx) {                                                                                 \
            ok = 0;                                                                                 \
            tpe_unlock();                                                                           \
            break;                                                                                  \
        }                                                                                           \
        fz_try(ctx) { body; }                                                                       \
        fz_catch(ctx) ok = 0;                                                                       \
        tpe_unlock();                                                                               \
    } while (0)

/* ---- bookmarks ---------------------------------------------------------- */

FPDF_BOOKMARK FPDFBookmark_GetFirstChild(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark)
{
    if (!document)
        return NULL;
    /* Results set inside a guarded body are volatile here and below because fz_try is built on
       setjmp: after a throw, an ordinary local changed in between would have no defined value. */
    pdf_obj* volatile child = NULL;
    volatile int ok = 1;
    /* The body is a macro argument, so a comma outside parentheses would split it; declare one
       variable at a time. It must not return either, since that would skip the unlock and the end
       of fz_try. The ctx it uses is declared by the macro. */
    TPE_GUARDED(ok, {
        pdf_obj* parent = bookmark ? (pdf_obj*)bookmark : outline_root(ctx, document->pdf, 0);
        child = parent ? get_dict(ctx, parent, PDF_NAME(First)) : NULL;
    });
    /* NULL stands for both "no children" and a failure. A null bookmark asks for the top level,
       and a document without an outline is not given one. */
    return ok ? (FPDF_BOOKMARK)child : NULL;
}

/* Follows a single link and keeps no memory of earlier calls, so a caller that loops over siblings
   needs its own guard against a chain that closes on itself. */
FPDF_BOOKMARK FPDFBookmark_GetNextSibling(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark)
{
    if (!document || !bookmark)
        return NULL;
    pdf_obj* volatile next = NULL;
    volatile int ok = 1;
    TPE_GUARDED(ok, next = get_dict(ctx, (pdf_obj*)bookmark, PDF_NAME(Next)));
    return ok ? (FPDF_BOOKMARK)next : NULL;
}

/* The result is a size in bytes, terminator included, whether or not the buffer was large enough.
   An item without a title gives 2, so 0 is left for a null bookmark or a failure. */
unsigned long FPDFBookmark_GetTitle(FPDF_BOOKMARK bookmark, void* buffer, unsigned long buflen)
{
    if (!bookmark)
        return 0;
    volatile unsigned long needed = 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        const char* title = pdf_to_text_string(ctx, pdf_dict_get(ctx, (pdf_obj*)bookmark, PDF_NAME(Title)));
        needed = copy_out_utf16(ctx, title ? title : "", buffer, buflen);
    });
    return ok ? needed : 0;
}

/* Turns a colour component from the 0 to 1 range into a byte: 0.5 becomes 127.5 and rounds to 128.
   Negative, missing and non-finite values give 0, and values of 1 or more give 255. */
static int channel(fz_context* ctx, pdf_obj* array, int i)
{
    const float v = pdf_to_real(ctx, pdf_array_get(ctx, array, i));
    if (!isfinite(v) || v <= 0)
        return 0;
    return v >= 1 ? 255 : (int)lroundf(v * 255.0f);
}

/* Red sits in the lowest byte, the layout SetColor reads: [1 0 0] gives 0x0000FF and [0 0 1] gives
   0xFF0000. An array that does not have exactly three entries reads as 0. Each output pointer may
   be null. A leaf has no positive /Count and so reports itself as not open. */
FPDF_BOOL FPDFBookmark_GetProperties(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark, unsigned long* color,
                                     int* flags, FPDF_BOOL* has_children, FPDF_BOOL* open)
{
    if (!document || !bookmark)
        return 0;
    /* If the body throws halfway, some outputs may already be written, so callers should look at
       them only when the result is nonzero. */
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_obj* item = (pdf_obj*)bookmark;
        pdf_obj* c = pdf_dict_get(ctx, item, PDF_NAME(C));
        unsigned long rgb = 0;
        if (pdf_is_array(ctx, c) && pdf_array_len(ctx, c) == 3)
            rgb = (unsigned long)channel(ctx, c, 0) | ((unsigned long)channel(ctx, c, 1) << 8) |
                  ((unsigned long)channel(ctx, c, 2) << 16);
        if (color)
            *color = rgb;
        if (flags)
            *flags = pdf_dict_get_int(ctx, item, PDF_NAME(F)) & 3;
        if (has_children)
            *has_children = get_dict(ctx, item, PDF_NAME(First)) != NULL;
        if (open)
            *open = pdf_dict_get_int(ctx, item, PDF_NAME(Count)) > 0;
    });
    return ok;
}

/* Reads /A and nothing else; an item that jumps through /Dest gives NULL here and is answered by
   GetDest. */
FPDF_ACTION FPDFBookmark_GetAction(FPDF_BOOKMARK bookmark)
{
    if (!bookmark)
        return NULL;
    pdf_obj* volatile action = NULL;
    volatile int ok = 1;
    TPE_GUARDED(ok, action = get_dict(ctx, (pdf_obj*)bookmark, PDF_NAME(A)));
    return ok ? (FPDF_ACTION)action : NULL;
}

/* Looks at the item's own /Dest. A destination held inside its /A action is not searched, so NULL
   does not mean that the bookmark leads nowhere. */
FPDF_DEST FPDFBookmark_GetDest(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark)
{
    if (!document || !bookmark)
        return NULL;
    pdf_obj* volatile dest = NULL;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_obj* d = tpe_resolve_dest(ctx, document->pdf, pdf_dict_get(ctx, (pdf_obj*)bookmark, PDF_NAME(Dest)));
        dest = d ? pdf_resolve_indirect(ctx, d) : NULL;
    });
    return ok ? (FPDF_DEST)dest : NULL;
}

/* The title passes through a temporary UTF-8 copy. The inner fz_always frees it on both paths, and
   the rethrow then reaches the guard, which turns it into a result of 0. */
int FPDFBookmark_SetTitle(FPDF_BOOKMARK bookmark, FPDF_WIDESTRING title)
{
    if (!bookmark || !title)
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        char* text = wide_to_utf8(ctx, title);
        fz_try(ctx) pdf_dict_put_text_string(ctx, (pdf_obj*)bookmark, PDF_NAME(Title), text);
        fz_always(ctx) fz_free(ctx, text);
        fz_catch(ctx) fz_rethrow(ctx);
    });
    return ok;
}

/* Uses the low 24 bits and ignores the rest. */
FPDF_BOOL FPDFBookmark_SetColor(FPDF_BOOKMARK bookmark, unsigned long color)
{
    if (!bookmark)
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_obj* item = (pdf_obj*)bookmark;
        /* 0 is "none": black is what an item without /C shows. */
        if ((color & 0xFFFFFF) == 0)
            pdf_dict_del(ctx, item, PDF_NAME(C));
        else {
            /* Each byte is divided by 255, lowest byte first as red: 0x0000FF is stored as [1 0
               0]. A byte of 128 is stored as about 0.502, which channel rounds back to 128, so
               colours survive a round trip. */
            pdf_obj* c = pdf_dict_put_array(ctx, item, PDF_NAME(C), 3);
            for (int i = 0; i < 3; ++i)
                pdf_array_push_real(ctx, c, ((color >> (8 * i)) & 0xFF) / 255.0);
        }
    });
    return ok;
}

/* Accepts 0 to 3, the two bits that GetProperties masks out of /F. Zero removes the key instead of
   storing the default. */
FPDF_BOOL FPDFBookmark_SetFontStyle(FPDF_BOOKMARK bookmark, int flags)
{
    if (!bookmark || flags < 0 || flags > 3)
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        if (flags == 0)
            pdf_dict_del(ctx, (pdf_obj*)bookmark, PDF_NAME(F));
        else
            pdf_dict_put_int(ctx, (pdf_obj*)bookmark, PDF_NAME(F), flags);
    });
    return ok;
}

/* Opens or closes an item by writing the sign of its /Count. On an item without children nothing
   changes and the call still succeeds. */
static FPDF_BOOL set_open(FPDF_BOOKMARK bookmark, FPDF_DOCUMENT document, int open)
{
    if (!bookmark || !document)
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_obj* item = (pdf_obj*)bookmark;
        if (get_dict(ctx, item, PDF_NAME(First))) {
            /* Written directly rather than through recount, which would keep the old state. */
            const int below = visible_below(ctx, item);
            pdf_dict_put_int(ctx, item, PDF_NAME(Count), open ? below : -below);
            /* The climb starts at the parent because the item itself is done. With two top-level
               items, one of which has three leaf children, opening that one sets it to 3 and the
               root to 2 + 3 = 5; closing it gives -3 and 2. */
            recount_up(ctx, document->pdf, parent_of(ctx, document->pdf, item));
        }
    });
    return ok;
}

FPDF_BOOL FPDFBookmark_Expand(FPDF_BOOKMARK bookmark, FPDF_DOCUMENT document)
{
    return set_open(bookmark, document, 1);
}

FPDF_BOOL FPDFBookmark_Collapse(FPDF_BOOKMARK bookmark, FPDF_DOCUMENT document)
{
    return set_open(bookmark, document, 0);
}

/* Deletes the item dictionaries of a subtree that was taken out of the
 * outline (their actions and destinations may be shared and stay). */
static void delete_subtree(fz_context* ctx, pdf_document* doc, pdf_obj* item, struct seen* s, int depth)
{
    /* This walk only notes the descendants in s; FPDFBookmark_Delete removes the objects once it
       is over. The limit also bounds the recursion, so items deeper than that are not collected. */
    if (depth > TPE_OUTLINE_DEPTH)
        return;
    pdf_obj* child = get_dict(ctx, item, PDF_NAME(First));
    /* A damaged outline may link in an item that another parent holds (a
     * loop): that item stays, as the rest of the outline still shows it. */
    while (child) {
        pdf_obj* held = get_dict(ctx, child, PDF_NAME(Parent));
        /* The parent test comes first, so an item held elsewhere is not even noted and thus
           escapes deletion. The break also leaves out the siblings after it, since they are
           reached through the foreign item. A child with no /Parent at all is taken as this item's
           own. */
        if ((held && held != item) || seen_before(ctx, s, child))
            break;
        pdf_obj* next = get_dict(ctx, child, PDF_NAME(Next));
        delete_subtree(ctx, doc, child, s, depth + 1);
        child = next;
    }
}

/* Works in three stages: the item is unlinked and its former ancestors recounted, the subtree is
   collected, and then the objects are deleted. By the time anything is deleted, the parent and
   siblings no longer link to the item. */
FPDF_BOOL FPDFBookmark_Delete(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark)
{
    if (!document || !bookmark)
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_document* doc = document->pdf;
        pdf_obj* item = (pdf_obj*)bookmark;
        pdf_obj* parent = parent_of(ctx, doc, item);
        unlink_item(ctx, doc, item, parent);
        if (parent)
            recount_up(ctx, doc, parent);
        struct seen s = {0};
        fz_try(ctx)
        {
            /* Noting the item itself puts it on the list for deletion and stops the walk if a
               damaged link leads back to it. */
            seen_before(ctx, &s, item);
            delete_subtree(ctx, doc, item, &s, 0);
            /* The walk noted every item first; the objects go afterwards. */
            for (int i = s.count - 1; i >= 0; --i) {
                const int num = indirect_num(ctx, s.items[i]);
                /* A direct item has no object of its own to delete. */
                if (num > 0)
                    pdf_delete_object(ctx, doc, num);
            }
        }
        fz_always(ctx) fz_free(ctx, s.items);
        fz_catch(ctx) fz_rethrow(ctx);
    });
    return ok;
}

/* A null new_parent means the top level, and the outline is created if there is none. An item
   cannot go below itself or one of its own descendants, because that would cut the branch off from
   the root in a loop; the request is refused before any link is touched. */
FPDF_BOOL FPDFBookmark_Move(FPDF_BOOKMARK bookmark, FPDF_DOCUMENT document, FPDF_BOOKMARK new_parent, int index)
{
    if (!document || !bookmark || index < 0)
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_document* doc = document->pdf;
        pdf_obj* item = (pdf_obj*)bookmark;
        pdf_obj* target = new_parent ? (pdf_obj*)new_parent : outline_root(ctx, doc, 1);
        if (!target || is_within(ctx, target, item))
            ok = 0;
        else {
            pdf_obj* parent = parent_of(ctx, doc, item);
            /* The item leaves its old list first, so index counts the remaining children. Moving A
               within A, B, C to index 1 gives B, A, C, and index 2 gives B, C, A. */
            unlink_item(ctx, doc, item, parent);
            /* The old ancestors are recounted while the item is in neither list; once it is linked
               again its /Parent no longer leads to them. */
            if (parent)
                recount_up(ctx, doc, parent);
            link_item(ctx, doc, item, target, index);
            /* A target that was a leaf has no /Count yet, so it becomes open and shows the moved
               item. */
            recount_up(ctx, doc, target);
        }
    });
    return ok;
}

/* Appends an untitled item as the last child; a null parent means the top level, creating the
   outline if needed. The title is expected to follow through FPDFBookmark_SetTitle. NULL comes
   back on an error or when there is no catalog to hold an outline. */
FPDF_BOOKMARK FPDFBookmark_AddChild(FPDF_DOCUMENT document, FPDF_BOOKMARK parent, FPDF_BOOKMARK reserved)
{
    (void)reserved;
    if (!document)
        return NULL;
    pdf_obj* volatile added = NULL;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_document* doc = document->pdf;
        pdf_obj* target = parent ? (pdf_obj*)parent : outline_root(ctx, doc, 1);
        if (target) {
            pdf_obj* item = new_indirect_dict(ctx, doc);
            pdf_dict_put_text_string(ctx, item, PDF_NAME(Title), "");
            /* The largest int is past the end of any list, which link_item takes as "last". */
            link_item(ctx, doc, item, target, 0x7FFFFFFF);
            /* This also opens a parent that had no children before; one that was closed stays
               closed and has its number updated. */
            recount_up(ctx, doc, target);
            added = item;
        }
    });
    return ok ? (FPDF_BOOKMARK)added : NULL;
}

/* ---- action chains ------------------------------------------------------ */

int FPDFAction_GetSubActionsCount(FPDF_ACTION action)
{
    /* /Next may be one action dictionary or an array of them. An array is counted by its length,
       so entries that are no dictionaries are included, and GetSubAction returns NULL for those. */
    if (!action)
        return 0;
    volatile int count = 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_obj* next = pdf_dict_get(ctx, (pdf_obj*)action, PDF_NAME(Next));
        if (pdf_is_dict(ctx, next))
            count = 1;
        else if (pdf_is_array(ctx, next))
            count = pdf_array_len(ctx, next);
    });
    return ok ? count : 0;
}

/* Returns one direct follower, not the followers of followers. A single dictionary under /Next
   answers to index 0 alone, and an index past the end of an array gives NULL. */
FPDF_ACTION FPDFAction_GetSubAction(FPDF_ACTION action, int index)
{
    if (!action || index < 0)
        return NULL;
    pdf_obj* volatile sub = NULL;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_obj* next = pdf_dict_get(ctx, (pdf_obj*)action, PDF_NAME(Next));
        pdf_obj* item = pdf_is_array(ctx, next) ? pdf_array_get(ctx, next, index) : index == 0 ? next : NULL;
        sub = pdf_is_dict(ctx, item) ? pdf_resolve_indirect(ctx, item) : NULL;
    });
    return ok ? (FPDF_ACTION)sub : NULL;
}

/* Creates an action whose /S is name and adds it after the followers parent already has. An empty
   name is refused, as the action would have no type. */
FPDF_ACTION FPDFAction_AddChildAction(FPDF_DOCUMENT document, FPDF_ACTION parent, FPDF_BYTESTRING name)
{
    if (!document || !parent || !name || !*name)
        return NULL;
    pdf_obj* volatile added = NULL;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_document* doc = document->pdf;
        pdf_obj* owner = (pdf_obj*)parent;
        pdf_obj* action = new_indirect_dict(ctx, doc);
        pdf_dict_put(ctx, action, PDF_NAME(Type), PDF_NAME(Action));
        pdf_dict_put_name(ctx, action, PDF_NAME(S), name);
        pdf_obj* ref = pdf_new_indirect(ctx, doc, indirect_num(ctx, action), 0);
        fz_try(ctx)
        {
            /* There are three cases: an array gets the new reference at its end, a single action
               is turned into a two-entry array with the old one first, and anything else,
               including no /Next, is replaced by the new reference. */
            pdf_obj* next = pdf_dict_get(ctx, owner, PDF_NAME(Next));
            if (pdf_is_array(ctx, next))
                pdf_array_push(ctx, next, ref);
            else if (pdf_is_dict(ctx, next)) {
                pdf_obj* list = pdf_new_array(ctx, doc, 2);
                /* next is whatever the entry stores, so a reference goes into the list as a
                   reference. It has to be pushed before /Next is replaced, because until then the
                   old entry is what keeps it alive. */
                pdf_array_push(ctx, list, next);
                pdf_array_push(ctx, list, ref);
                pdf_dict_put_drop(ctx, owner, PDF_NAME(Next), list);
            } else
                pdf_dict_put(ctx, owner, PDF_NAME(Next), ref);
        }
        fz_always(ctx) pdf_drop_obj(ctx, ref);
        fz_catch(ctx) fz_rethrow(ctx);
        added = action;
    });
    return ok ? (FPDF_ACTION)added : NULL;
}

/* Accepts /JS as a string or a stream. An action without either gives 0, while an empty script
   gives 2 for its terminator. */
unsigned long FPDFAction_GetJavaScript(FPDF_ACTION action, void* buffer, unsigned long buflen)
{
    if (!action)
        return 0;
    volatile unsigned long needed = 0;
    volatile int ok = 1;
    /* The value is left unresolved on purpose: MuPDF recognises a stream by its object number,
       which a resolved dictionary does not offer. */
    TPE_GUARDED(ok, {
        pdf_obj* js = pdf_dict_get(ctx, (pdf_obj*)action, PDF_NAME(JS));
        if (pdf_is_string(ctx, js) || pdf_is_stream(ctx, js)) {
            /* The loaded text belongs to this function and is freed even if the copy throws. */
            char* text = pdf_load_stream_or_string_as_utf8(ctx, js);
            fz_try(ctx) needed = copy_out_utf16(ctx, text, buffer, buflen);
            fz_always(ctx) fz_free(ctx, text);
            fz_catch(ctx) fz_rethrow(ctx);
        }
    });
    return ok ? needed : 0;
}

/* The script is stored as a text string, even where /JS referred to a stream before; just the
   entry is replaced, and the former stream object is not deleted. */
FPDF_BOOL FPDFAction_SetJavaScript(FPDF_DOCUMENT document, FPDF_ACTION action, FPDF_WIDESTRING script)
{
    if (!document || !action || !script)
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        char* text = wide_to_utf8(ctx, script);
        fz_try(ctx) pdf_dict_put_text_string(ctx, (pdf_obj*)action, PDF_NAME(JS), text);
        fz_always(ctx) fz_free(ctx, text);
        fz_catch(ctx) fz_rethrow(ctx);
    });
    return ok;
}

/* ---- destinations ------------------------------------------------------- */

FPDF_BOOL FPDFDest_GetPageIndexAndPageViewData(FPDF_DOCUMENT document, FPDF_DEST dest, int* page_index,
                                               int* view_kind, FPDF_BOOL* has1, FPDF_BOOL* has2,
                                               FPDF_BOOL* has3, FPDF_BOOL* has4, float* p1, float* p2,
                                               float* p3, float* p4)
{
    if (!document || !dest)
        return 0;
    /* The position in this table plus one is the view_kind reported: XYZ is 1, FitR is 5, and 0
       means a name not listed. Reordering it would change what callers receive. */
    static const char* const views[] = {"XYZ", "Fit", "FitH", "FitV", "FitR", "FitB", "FitBH", "FitBV"};
    FPDF_BOOL* has[4] = {has1, has2, has3, has4};
    float* params[4] = {p1, p2, p3, p4};
    volatile int result = 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_obj* array = (pdf_obj*)dest;
        const int index = tpe_dest_page_index(ctx, document, array);
        int kind = 0;
        const char* name = pdf_to_name(ctx, pdf_array_get(ctx, array, 1));
        for (int i = 0; i < 8; ++i)
            if (strcmp(name, views[i]) == 0)
                kind = i + 1;
        for (int i = 0; i < 4; ++i) {
            /* Parameters start at index 2, behind the page and the view name. For [page /XYZ 0 792
               null] the flags are 1, 1, 0, 0 with values 0, 792, 0, 0; the flag is what separates
               a real 0 from a missing or null entry. */
            pdf_obj* v = pdf_array_get(ctx, array, 2 + i);
            const int present = pdf_is_number(ctx, v) && isfinite(pdf_to_real(ctx, v));
            if (has[i])
                *has[i] = present;
            if (params[i])
                *params[i] = present ? pdf_to_real(ctx, v) : 0.0f;
        }
        if (page_index)
            *page_index = index;
        if (view_kind)
            *view_kind = kind;
        result = index >= 0;
    });
    /* A destination whose page is not found returns 0, although the view and parameters have been
       filled in by then. */
    return ok ? result : 0;
}

/* ---- objects ------------------------------------------------------------ */

unsigned long FPDFDictionary_GetNameFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key, void* buffer,
                                        unsigned long buflen)
{
    /* Only a name value is copied out. A missing entry or one of another type, a string included,
       gives 0. */
    if (!dictionary || !key)
        return 0;
    volatile unsigned long needed = 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_obj* value = pdf_dict_gets(ctx, (pdf_obj*)dictionary, key);
        if (pdf_is_name(ctx, value))
            needed = copy_out_utf16(ctx, pdf_to_name(ctx, value), buffer, buflen);
    });
    return ok ? needed : 0;
}

/* The fallback covers a missing key, a value that is no boolean and a failure alike, so the caller
   cannot tell these apart. */
FPDF_BOOL FPDFDictionary_GetBooleanFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key, FPDF_BOOL fallback)
{
    if (!dictionary || !key)
        return fallback;
    volatile FPDF_BOOL value = fallback;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_obj* v = pdf_dict_gets(ctx, (pdf_obj*)dictionary, key);
        if (pdf_is_bool(ctx, v))
            value = pdf_to_bool(ctx, v);
    });
    return ok ? value : fallback;
}

/* Follows a reference to the object behind it. The result is borrowed from the document and must
   not be dropped. */
FPDF_OBJECT FPDFDictionary_GetObjectFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key)
{
    if (!dictionary || !key)
        return NULL;
    pdf_obj* volatile value = NULL;
    volatile int ok = 1;
    TPE_GUARDED(ok, value = pdf_resolve_indirect(ctx, pdf_dict_gets(ctx, (pdf_obj*)dictionary, key)));
    return ok ? (FPDF_OBJECT)value : NULL;
}

/* The new name is handed over to the dictionary by the _drop call, so there is nothing left to
   release here. */
FPDF_BOOL FPDFDictionary_SetNameFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key, FPDF_BYTESTRING name)
{
    if (!dictionary || !key || !name)
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, pdf_dict_puts_drop(ctx, (pdf_obj*)dictionary, key, pdf_new_name(ctx, name)));
    return ok;
}

/* Stores the bytes as they are, up to the first NUL, with no text conversion. Human-readable text
   goes through FPDFDictionary_SetTextFor, which encodes it as a PDF text string. */
FPDF_BOOL FPDFDictionary_SetStringFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key, FPDF_BYTESTRING text)
{
    if (!dictionary || !key || !text)
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, pdf_dict_puts_drop(ctx, (pdf_obj*)dictionary, key, pdf_new_string(ctx, text, strlen(text))));
    return ok;
}

FPDF_BOOL FPDFDictionary_SetTextFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key, FPDF_WIDESTRING text)
{
    if (!dictionary || !key || !text)
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        char* utf8 = wide_to_utf8(ctx, text);
        fz_try(ctx) pdf_dict_puts_drop(ctx, (pdf_obj*)dictionary, key, pdf_new_text_string(ctx, utf8));
        fz_always(ctx) fz_free(ctx, utf8);
        fz_catch(ctx) fz_rethrow(ctx);
    });
    return ok;
}

/* Any nonzero value is stored as true. PDF_TRUE and PDF_FALSE are constants of the library and
   need no release. */
FPDF_BOOL FPDFDictionary_SetBooleanFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key, FPDF_BOOL value)
{
    if (!dictionary || !key)
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, pdf_dict_puts(ctx, (pdf_obj*)dictionary, key, value ? PDF_TRUE : PDF_FALSE));
    return ok;
}

FPDF_OBJECT FPDFDictionary_SetObjFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key, FPDF_OBJECT object,
                                     FPDF_DOCUMENT document)
{
    /* A null object has to be turned away here, because put_ref would take it as a request to
       delete the key. */
    if (!dictionary || !key || !object || !document)
        return NULL;
    /* An indirect object is stored as a reference and so becomes shared with its other holders; a
       direct one is stored itself. The entry is read back afterwards, so the handle returned is
       the one the dictionary now leads to. */
    pdf_obj* volatile stored = NULL;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_obj* name = pdf_new_name(ctx, key);
        fz_try(ctx) put_ref(ctx, document->pdf, (pdf_obj*)dictionary, name, (pdf_obj*)object);
        fz_always(ctx) pdf_drop_obj(ctx, name);
        fz_catch(ctx) fz_rethrow(ctx);
        stored = pdf_resolve_indirect(ctx, pdf_dict_gets(ctx, (pdf_obj*)dictionary, key));
    });
    return ok ? (FPDF_OBJECT)stored : NULL;
}

/* Puts a new empty dictionary under key, replacing what was there. The dictionary gets its own
   object number, unlike the array from AddArrayFor. */
FPDF_OBJECT FPDFDictionary_AddDictionaryFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key, FPDF_DOCUMENT document)
{
    if (!dictionary || !key || !document)
        return NULL;
    pdf_obj* volatile added = NULL;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        /* Indirect, so that the chain and other items can refer to it. */
        pdf_obj* dict = new_indirect_dict(ctx, document->pdf);
        pdf_obj* name = pdf_new_name(ctx, key);
        fz_try(ctx) put_ref(ctx, document->pdf, (pdf_obj*)dictionary, name, dict);
        fz_always(ctx) pdf_drop_obj(ctx, name);
        fz_catch(ctx) fz_rethrow(ctx);
        added = dict;
    });
    return ok ? (FPDF_OBJECT)added : NULL;
}

/* The new array is stored directly inside the dictionary. Ownership passes with the put, and the
   returned handle is borrowed from that entry. The 6 is an initial capacity, not a limit. */
FPDF_OBJECT FPDFDictionary_AddArrayFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key)
{
    if (!dictionary || !key)
        return NULL;
    pdf_obj* volatile added = NULL;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_obj* array = pdf_new_array(ctx, pdf_get_bound_document(ctx, (pdf_obj*)dictionary), 6);
        pdf_dict_puts_drop(ctx, (pdf_obj*)dictionary, key, array);
        added = array;
    });
    return ok ? (FPDF_OBJECT)added : NULL;
}

/* Takes the entry away and leaves an object it referred to in the document;
   FPDFDocument_DeleteIndirectObject is the call that removes one. */
FPDF_BOOL FPDFDictionary_RemoveFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key)
{
    if (!dictionary || !key)
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, pdf_dict_dels(ctx, (pdf_obj*)dictionary, key));
    return ok;
}

/* Accepts numbers from 1 up to one below the table length: with a length of 10, that is 1 to 9.
   The range is checked, but not whether the number is in use. */
FPDF_BOOL FPDFArray_AddObjRef(FPDF_OBJECT array, FPDF_DOCUMENT document, int object_number)
{
    if (!array || !document || object_number <= 0)
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        if (!pdf_is_array(ctx, (pdf_obj*)array) || object_number >= pdf_xref_len(ctx, document->pdf))
            ok = 0;
        else
            pdf_array_push_drop(ctx, (pdf_obj*)array, pdf_new_indirect(ctx, document->pdf, object_number, 0));
    });
    return ok;
}

FPDF_BOOL FPDFArray_AddName(FPDF_OBJECT array, FPDF_BYTESTRING name)
{
    if (!array || !name)
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, pdf_array_push_name(ctx, (pdf_obj*)array, name));
    return ok;
}

/* NaN and infinities are refused because PDF has no way to write them as numbers. */
FPDF_BOOL FPDFArray_AddNumber(FPDF_OBJECT array, float value)
{
    if (!array || !isfinite(value))
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, pdf_array_push_real(ctx, (pdf_obj*)array, value));
    return ok;
}

/* Stores an explicit null to keep a position occupied, for instance an unset parameter in a
   destination, which then reads back as not present. */
FPDF_BOOL FPDFArray_AddNull(FPDF_OBJECT array)
{
    if (!array)
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        if (!pdf_is_array(ctx, (pdf_obj*)array))
            ok = 0;
        else
            pdf_array_push(ctx, (pdf_obj*)array, PDF_NULL);
    });
    return ok;
}

/* Empties the array in place, so handles and references to it go on working. Deleting from the end
   keeps the indexes still to be visited unchanged. */
FPDF_BOOL FPDFArray_RemoveAll(FPDF_OBJECT array)
{
    if (!array)
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_obj* a = (pdf_obj*)array;
        for (int i = pdf_array_len(ctx, a) - 1; i >= 0; --i)
            pdf_array_delete(ctx, a, i);
    });
    return ok;
}

/* The reference test has to come first, since MuPDF's other type tests look through a reference
   and would report the type of its target. */
int FPDFObject_GetObjType(FPDF_OBJECT object)
{
    if (!object)
        return FPDF_OBJECT_UNKNOWN;
    volatile int type = FPDF_OBJECT_UNKNOWN;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_obj* o = (pdf_obj*)object;
        if (pdf_is_indirect(ctx, o))
            type = FPDF_OBJECT_REFERENCE;
        else if (pdf_is_null(ctx, o))
            type = FPDF_OBJECT_NULLOBJ;
        else if (pdf_is_bool(ctx, o))
            type = FPDF_OBJECT_BOOLEAN;
        else if (pdf_is_number(ctx, o))
            type = FPDF_OBJECT_NUMBER;
        else if (pdf_is_string(ctx, o))
            type = FPDF_OBJECT_STRING;
        else if (pdf_is_name(ctx, o))
            type = FPDF_OBJECT_NAME;
        else if (pdf_is_array(ctx, o))
            type = FPDF_OBJECT_ARRAY;
        else if (pdf_is_stream(ctx, o))
            type = FPDF_OBJECT_STREAM;
        else if (pdf_is_dict(ctx, o))
            type = FPDF_OBJECT_DICTIONARY;
    });
    return ok ? type : FPDF_OBJECT_UNKNOWN;
}

/* Returns 0 for a direct object as well as for a null handle or a failure, so a positive number
   means that the object can be referred to. */
int FPDFObject_GetObjNum(FPDF_OBJECT object)
{
    if (!object)
        return 0;
    volatile int num = 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, num = indirect_num(ctx, (pdf_obj*)object));
    return ok ? num : 0;
}

int FPDFPage_GetObjNum(FPDF_PAGE page)
{
    if (!page)
        return 0;
    volatile int num = 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, num = indirect_num(ctx, ((pdf_page*)page->page)->obj));
    return ok ? num : 0;
}

/* A direct object is reported as a failure. References to the deleted object are not searched for
   or removed. */
FPDF_BOOL FPDFDocument_DeleteIndirectObject(FPDF_DOCUMENT document, FPDF_OBJECT object)
{
    if (!document || !object)
        return 0;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        const int num = indirect_num(ctx, (pdf_obj*)object);
        if (num > 0)
            pdf_delete_object(ctx, document->pdf, num);
        else
            ok = 0;
    });
    return ok;
}

/* ---- sharing ------------------------------------------------------------ */

/* References to num inside obj's direct parts. */
static int count_refs(fz_context* ctx, pdf_obj* obj, int num, int depth)
{
    /* References are counted but not followed, so loops between objects cannot trap the recursion;
       the depth limit bounds direct nesting. */
    if (!obj || depth > 64)
        return 0;
    /* This must precede the container tests, which would look through the reference and start
       counting inside the target. For num 7, [7 0 R 7 0 R 9 0 R] gives 2. */
    if (pdf_is_indirect(ctx, obj))
        return pdf_to_num(ctx, obj) == num;
    int total = 0;
    if (pdf_is_array(ctx, obj)) {
        const int n = pdf_array_len(ctx, obj);
        for (int i = 0; i < n; ++i)
            total += count_refs(ctx, pdf_array_get(ctx, obj, i), num, depth + 1);
    } else if (pdf_is_dict(ctx, obj)) {
        const int n = pdf_dict_len(ctx, obj);
        for (int i = 0; i < n; ++i)
            total += count_refs(ctx, pdf_dict_get_val(ctx, obj, i), num, depth + 1);
    }
    return total;
}

/* Counts how often the document refers to object: -1 for bad arguments or a failure, 0 for a
   direct object or one nothing refers to. It loads each object in the table, so the cost grows
   with the size of the document. */
int TPE_Object_CountReferences(FPDF_DOCUMENT document, FPDF_OBJECT object)
{
    if (!document || !object)
        return -1;
    volatile int total = -1;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_document* doc = document->pdf;
        const int num = indirect_num(ctx, (pdf_obj*)object);
        if (num > 0) {
            /* The trailer is not in the object table, so its references are added separately. */
            int sum = count_refs(ctx, pdf_trailer(ctx, doc), num, 0);
            const int len = pdf_xref_len(ctx, doc);
            /* Number 0 heads the list of free entries and is not an object. The object itself is
               skipped too, so a reference to itself does not make it look shared. */
            for (int i = 1; i < len; ++i) {
                if (i == num)
                    continue;
                pdf_obj* o = NULL;
                /* Each object is loaded in its own fz_try, so a damaged one is passed over instead
                   of ending the whole count. A loaded object is owned here and dropped after its
                   scan. */
                fz_try(ctx) o = pdf_load_object(ctx, doc, i);
                fz_catch(ctx) o = NULL;
                if (!o)
                    continue;
                fz_try(ctx) sum += count_refs(ctx, o, num, 0);
                fz_always(ctx) pdf_drop_obj(ctx, o);
                fz_catch(ctx) { /* an object that cannot be read refers to nothing */ }
            }
            total = sum;
        } else
            total = 0;
    });
    return ok ? total : -1;
}

/* Replaces the references to from by references to to in the direct parts
 * of value (one level of array, as /Next holds them). */
static void repoint(fz_context* ctx, pdf_document* doc, pdf_obj* owner, const char* key, int from, int to)
{
    /* The value is used unresolved, as its number is what has to be compared. Dictionaries nested
       under key are not searched. */
    pdf_obj* value = pdf_dict_gets(ctx, owner, key);
    if (pdf_is_indirect(ctx, value) && pdf_to_num(ctx, value) == from)
        pdf_dict_puts_drop(ctx, owner, key, pdf_new_indirect(ctx, doc, to, 0));
    else if (pdf_is_array(ctx, value)) {
        const int n = pdf_array_len(ctx, value);
        /* The loop goes on after a match, so an action listed twice is repointed in both places. */
        for (int i = 0; i < n; ++i) {
            pdf_obj* item = pdf_array_get(ctx, value, i);
            if (pdf_is_indirect(ctx, item) && pdf_to_num(ctx, item) == from)
                pdf_array_put_drop(ctx, value, i, pdf_new_indirect(ctx, doc, to, 0));
        }
    }
}

/* Gives owner a private copy of an object that others refer to as well, so that editing it leaves
   them alone. If action 12 is the /A of two bookmarks, the copy becomes, say, object 40: owner's
   /A then refers to 40 and the other bookmark keeps 12. The caller must go on with the returned
   handle, which may differ from object. */
FPDF_OBJECT TPE_Object_Unshare(FPDF_DOCUMENT document, FPDF_OBJECT owner, FPDF_BYTESTRING key, FPDF_OBJECT object)
{
    if (!document || !owner || !key || !object)
        return NULL;
    /* The count runs ahead of the guarded section below because it takes and releases the lock
       itself. */
    const int refs = TPE_Object_CountReferences(document, object);
    if (refs < 0)
        return NULL;
    /* Zero or one reference means nobody else is affected, so the object is edited as it is. A
       direct object counts 0 and leaves here too, which is why the code below can rely on a real
       object number. */
    if (refs <= 1)
        return object;
    /* The copy covers nested direct arrays and dictionaries, while objects it refers to stay
       shared with the original. The entry under key must hold the reference, alone or in an array,
       for the copy to be linked in. */
    pdf_obj* volatile copy = NULL;
    volatile int ok = 1;
    TPE_GUARDED(ok, {
        pdf_document* doc = document->pdf;
        const int from = indirect_num(ctx, (pdf_obj*)object);
        pdf_obj* ref = pdf_add_object_drop(ctx, doc, pdf_deep_copy_obj(ctx, (pdf_obj*)object));
        const int to = pdf_to_num(ctx, ref);
        pdf_drop_obj(ctx, ref);
        repoint(ctx, doc, (pdf_obj*)owner, key, from, to);
        pdf_obj* probe = pdf_new_indirect(ctx, doc, to, 0);
        copy = pdf_resolve_indirect(ctx, probe);
        pdf_drop_obj(ctx, probe);
    });
    return ok ? (FPDF_OBJECT)copy : NULL;
}
