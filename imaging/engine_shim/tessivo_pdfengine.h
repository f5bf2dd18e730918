/* The C interface of the PDF engine library (libtessivo_pdfengine.so).
 *
 * The program does not link the engine: the binding in imaging/pdfium loads
 * this library by name at run time and resolves each function below by name.
 * Handles, argument orders, coordinate conventions and error codes follow the
 * well-known PDFium-style C interface that the program's callers are written
 * against; the drawing itself is done by MuPDF.
 *
 * Conventions:
 * - A page's size is its /CropBox clipped to its /MediaBox (both inherited
 *   through /Parent), in points, with width and height exchanged for a page
 *   whose /Rotate is 90 or 270. Pages are drawn with their /Rotate applied.
 * - Passwords are UTF-8 and are handed to MuPDF unchanged.
 * - Every function takes the library's one process-wide lock, so any thread
 *   may call any function; a document, page or bitmap is used by one thread at
 *   a time by its owner.
 */
#ifndef TESSIVO_PDFENGINE_H
#define TESSIVO_PDFENGINE_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TESSIVO_PDFENGINE_BUILD)
#define TPE_EXPORT __attribute__((visibility("default")))
#else
#define TPE_EXPORT
#endif

typedef struct tpe_document* FPDF_DOCUMENT;
typedef struct tpe_page* FPDF_PAGE;
typedef struct tpe_bitmap* FPDF_BITMAP;
typedef int FPDF_BOOL;
typedef unsigned long FPDF_DWORD;
typedef const char* FPDF_BYTESTRING;

/* Results of FPDF_GetLastError. */
#define FPDF_ERR_SUCCESS 0
#define FPDF_ERR_UNKNOWN 1
#define FPDF_ERR_FILE 2
#define FPDF_ERR_FORMAT 3
#define FPDF_ERR_PASSWORD 4
#define FPDF_ERR_SECURITY 5
#define FPDF_ERR_PAGE 6

/* Bitmap formats. */
#define FPDFBitmap_Unknown 0
#define FPDFBitmap_Gray 1 /* 1 byte per pixel */
#define FPDFBitmap_BGR 2  /* 3 bytes per pixel: blue, green, red */
#define FPDFBitmap_BGRx 3 /* 4 bytes per pixel, the fourth unused */
#define FPDFBitmap_BGRA 4 /* 4 bytes per pixel, alpha not premultiplied */

/* Render flags. Flags without a MuPDF counterpart are accepted and ignored. */
#define FPDF_ANNOT 0x01                    /* draw annotations and form fields */
#define FPDF_LCD_TEXT 0x02                 /* ignored */
#define FPDF_NO_NATIVETEXT 0x04            /* ignored */
#define FPDF_GRAYSCALE 0x08                /* drawn content turned to grey levels */
#define FPDF_REVERSE_BYTE_ORDER 0x10       /* red first instead of blue first */
#define FPDF_DEBUG_INFO 0x80               /* ignored */
#define FPDF_NO_CATCH 0x100                /* ignored */
#define FPDF_RENDER_LIMITEDIMAGECACHE 0x200 /* FPDF_RenderPageBitmap keeps no decoded picture */
#define FPDF_RENDER_FORCEHALFTONE 0x400    /* ignored */
#define FPDF_PRINTING 0x800                /* optional content for printing */
#define FPDF_RENDER_NO_SMOOTHTEXT 0x1000   /* text without anti-aliasing */
#define FPDF_RENDER_NO_SMOOTHIMAGE 0x2000  /* ignored */
#define FPDF_RENDER_NO_SMOOTHPATH 0x4000   /* paths without anti-aliasing */

/* Custom file access: the engine reads the document through m_GetBlock,
 * which answers non-zero when it filled exactly size bytes from position.
 * The block must stay valid until the document is closed. */
typedef struct FPDF_FILEACCESS {
    unsigned long m_FileLen;
    int (*m_GetBlock)(void* param, unsigned long position, unsigned char* pBuf,
                      unsigned long size);
    void* m_Param;
} FPDF_FILEACCESS;

/* Record for FSDK_SetUnSpObjProcessHandler; MuPDF reports no unsupported
 * features, so the handler is kept but never called. */
typedef struct _UNSUPPORT_INFO {
    int version;
    void (*FSDK_UnSupport_Handler)(struct _UNSUPPORT_INFO* pThis, int nType);
} UNSUPPORT_INFO;

/* Library. */
TPE_EXPORT void FPDF_InitLibrary(void);
TPE_EXPORT void FPDF_DestroyLibrary(void);
TPE_EXPORT FPDF_DWORD FPDF_GetLastError(void); /* of the calling thread */
TPE_EXPORT FPDF_BOOL FSDK_SetUnSpObjProcessHandler(UNSUPPORT_INFO* unsp_info);

/* Documents. */
TPE_EXPORT FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* pFileAccess,
                                                 FPDF_BYTESTRING password);
TPE_EXPORT void FPDF_CloseDocument(FPDF_DOCUMENT document);
TPE_EXPORT int FPDF_GetPageCount(FPDF_DOCUMENT document);
TPE_EXPORT int FPDF_GetPageSizeByIndex(FPDF_DOCUMENT document, int page_index,
                                       double* width, double* height);
/* Bounds every later render of the document's pages (our own addition to the
 * interface): render_ms, the time one FPDF_RenderPageBitmap may take, and
 * render_bytes, the memory the engine may take on top of what it holds when
 * the render starts; 0 lifts a limit. A render that runs out of either fails
 * with FPDF_ERR_PAGE. A newly loaded document has 20 s and 2 GiB. */
TPE_EXPORT FPDF_BOOL TPE_SetDocumentLimits(FPDF_DOCUMENT document, unsigned long render_ms,
                                           unsigned long long render_bytes);

/* Why a document that opened has no page (our own addition to the
 * interface): what its catalog and page tree hold instead. 0 while it has
 * pages. */
#define TPE_NOPAGE_NONE 0
#define TPE_NOPAGE_CATALOG 1   /* the trailer names no catalog dictionary */
#define TPE_NOPAGE_TREE 2      /* the catalog names no page tree dictionary */
#define TPE_NOPAGE_KIDS 3      /* the page tree's root has no /Kids array */
#define TPE_NOPAGE_EMPTY 4     /* the root's /Kids array is empty */
#define TPE_NOPAGE_UNREADABLE 5 /* no kid of the tree leads to a page that can be read */
TPE_EXPORT int TPE_GetNoPageReason(FPDF_DOCUMENT document);

/* Pages. */
TPE_EXPORT FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index);
TPE_EXPORT void FPDF_ClosePage(FPDF_PAGE page);

/* Bitmaps. FPDFBitmap_CreateEx uses first_scan when given (the caller keeps
 * it alive), else allocates stride x height bytes; stride 0 means the
 * format's minimum. A 32-bit bitmap that FPDFBitmap_FillRect filled whole
 * with an opaque colour is known to be opaque until a fill with alpha below
 * 255: a render then draws straight into it without reading its alpha. A
 * caller that makes pixels of such a bitmap translucent through its own
 * pointer fills it again before rendering. */
TPE_EXPORT FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format,
                                           void* first_scan, int stride);
TPE_EXPORT FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top, int width,
                                         int height, FPDF_DWORD color);
TPE_EXPORT void* FPDFBitmap_GetBuffer(FPDF_BITMAP bitmap);
TPE_EXPORT int FPDFBitmap_GetStride(FPDF_BITMAP bitmap);
TPE_EXPORT void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);

/* A bitmap of our own pixels, stride 4 x width: BGRA with alpha, else BGRx. */
TPE_EXPORT FPDF_BITMAP FPDFBitmap_Create(int width, int height, int alpha);

/* Whether the page's content blends with what lies below it (a
 * transparency group, soft masks or blend modes). */
TPE_EXPORT FPDF_BOOL FPDFPage_HasTransparency(FPDF_PAGE page);
/* The page's /Rotate (inherited where the page has none) as 0..3 quarter
 * turns clockwise; -1 without a page. */
TPE_EXPORT int FPDFPage_GetRotation(FPDF_PAGE page);
/* Writes /Rotate = rotate x 90 into the page (rotate 0..3, else nothing);
 * the page's size and later renders follow it. */
TPE_EXPORT void FPDFPage_SetRotation(FPDF_PAGE page, int rotate);
/* A point of the page in PDF user space to the pixel it falls on when the
 * page is drawn into (start_x, start_y, size_x, size_y) turned by rotate x
 * 90 degrees, as FPDF_RenderPageBitmap draws it; rounded to the nearest. */
TPE_EXPORT FPDF_BOOL FPDF_PageToDevice(FPDF_PAGE page, int start_x, int start_y, int size_x,
                                       int size_y, int rotate, double page_x, double page_y,
                                       int* device_x, int* device_y);

/* Progressive rendering. The pause record is asked whether to stop for now;
 * NeedToPauseNow may be called from another thread of the library while the
 * page is drawn, so it must be quick and thread-safe. */
typedef struct _IFSDK_PAUSE {
    int version; /* 1 */
    FPDF_BOOL (*NeedToPauseNow)(struct _IFSDK_PAUSE* pThis);
    void* user;
} IFSDK_PAUSE;
#define FPDF_RENDER_READY 0
#define FPDF_RENDER_TOBECONTINUED 1
#define FPDF_RENDER_DONE 2
#define FPDF_RENDER_FAILED 3
/* Begins drawing the page as FPDF_RenderPageBitmap would, and carries on
 * until it is done, fails or the pause record asks to stop: the page is
 * recorded once, then drawn in bands of rows; a stop asked for inside a band
 * leaves the band as it was, to be drawn again. The document's limits bound
 * each call. A page has one rendering at a time; a new Start ends the old. */
TPE_EXPORT int FPDF_RenderPageBitmap_Start(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                                           int start_y, int size_x, int size_y, int rotate,
                                           int flags, IFSDK_PAUSE* pause);
TPE_EXPORT int FPDF_RenderPage_Continue(FPDF_PAGE page, IFSDK_PAUSE* pause);
/* Ends the page's rendering, done or not; the bitmap keeps what was drawn. */
TPE_EXPORT void FPDF_RenderPage_Close(FPDF_PAGE page);

/* Saving a copy of a document with its changes: the bytes go to
 * WriteBlock, which answers non-zero when it wrote all of them. */
typedef struct FPDF_FILEWRITE_ {
    int version; /* 1 */
    int (*WriteBlock)(struct FPDF_FILEWRITE_* pThis, const void* pData, unsigned long size);
} FPDF_FILEWRITE;
#define FPDF_INCREMENTAL 1
#define FPDF_NO_INCREMENTAL 2
#define FPDF_REMOVE_SECURITY 3
/* A whole new file (flags 0 or FPDF_NO_INCREMENTAL) that keeps the source's
 * encryption, or (FPDF_INCREMENTAL) the source's bytes unchanged with the
 * changes appended as an update; FPDF_REMOVE_SECURITY is not offered and
 * fails. False with FPDF_ERR_FILE when a write failed, FPDF_ERR_UNKNOWN
 * otherwise (a repaired document takes no appended update). */
TPE_EXPORT FPDF_BOOL FPDF_SaveAsCopy(FPDF_DOCUMENT document, FPDF_FILEWRITE* pFileWrite,
                                     FPDF_DWORD flags);
/* The signature fields of the document's form (/FT /Sig, inherited too);
 * a form whose /SigFlags says it holds signatures counts at least one.
 * -1 on failure. */
TPE_EXPORT int FPDF_GetSignatureCount(FPDF_DOCUMENT document);

/* Why the page's last rendering (FPDF_RenderPageBitmap, or a progressive
 * one) failed, in English and UTF-8, NUL included; 1 (the empty text) when
 * it did not fail, 0 without a page. The text is copied when buflen holds
 * it; the answer is always its length. */
TPE_EXPORT unsigned long TPE_GetPageRenderError(FPDF_PAGE page, void* buffer, unsigned long buflen);

/* Draws the page into the rectangle (start_x, start_y, size_x, size_y) of the
 * bitmap, turned by rotate x 90 degrees clockwise, over what the bitmap
 * holds. Sets the calling thread's last error: FPDF_ERR_SUCCESS when the whole
 * page was drawn, FPDF_ERR_PAGE when it could not be, or when its time or
 * memory ran out (TPE_SetDocumentLimits); the bitmap may then hold part of
 * the page. */
TPE_EXPORT void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                                      int start_y, int size_x, int size_y, int rotate,
                                      int flags);

/* Text pages and search.
 *
 * A text page is made once, by FPDFText_LoadPage, from MuPDF's structured
 * text of the page: ligatures expanded, white space turned into spaces, and
 * the spaces MuPDF puts between words kept. Characters whose box lies wholly
 * outside the page's box are not on the page and are left out, with the
 * spaces between them and the text on the page. A text page reads nothing
 * from its page afterwards, so the page may be closed first.
 *
 * The character index runs through MuPDF's blocks, their lines and their
 * characters in order. Between two lines, also of different blocks, the two
 * characters CR (13) and LF (10) are generated; nothing follows the last
 * line. Positions count UTF-16 code units: a character above U+FFFF takes
 * two positions (its surrogates, sharing one box).
 *
 * Page space is the page's PDF user space: points, y up, /Rotate and the crop
 * box's origin undone. A rectangle is left, top, right, bottom with
 * top >= bottom. A real character's box is the bounds of its MuPDF quad in
 * page space; generated CR and LF have none, no font and size 0.
 *
 * A text page and a search each hold a reference on their document, and a
 * search holds its text page, so every handle stays usable until it is
 * closed, also after its page or document was closed. Closing a handle twice
 * and passing null handles are harmless; a closed handle answers like a null
 * one. */
typedef struct tpe_textpage* FPDF_TEXTPAGE;
typedef struct tpe_search* FPDF_SCHHANDLE;
typedef const unsigned short* FPDF_WIDESTRING; /* UTF-16LE, NUL-terminated */

typedef struct _FS_RECTF_ {
    float left;
    float top;
    float right;
    float bottom;
} FS_RECTF;

/* FPDFText_FindStart flags. */
#define FPDF_MATCHCASE 0x00000001      /* else simple Unicode case folding */
#define FPDF_MATCHWHOLEWORD 0x00000002 /* no letter or digit before or after a hit */

/* NULL with FPDF_ERR_PAGE when the page's text cannot be made: MuPDF fails
 * on the page, the page gives no character and its content cannot be read
 * (a content stream or form that does not decode), or making it runs out of
 * the document's render time or memory (TPE_SetDocumentLimits). A page
 * whose content reads without text is a text page without characters,
 * whatever MuPDF warned about on the way. */
TPE_EXPORT FPDF_TEXTPAGE FPDFText_LoadPage(FPDF_PAGE page);
TPE_EXPORT void FPDFText_ClosePage(FPDF_TEXTPAGE text_page);
/* The number of positions; -1 for a bad handle. */
TPE_EXPORT int FPDFText_CountChars(FPDF_TEXTPAGE text_page);
/* The code unit at a position; 0 outside the page. */
TPE_EXPORT unsigned int FPDFText_GetUnicode(FPDF_TEXTPAGE text_page, int index);
/* Writes the units from start_index, at most count of them, and a NUL into
 * result (count + 1 units); answers the units written with the NUL, 0 for a
 * start outside the page or a negative count. */
TPE_EXPORT int FPDFText_GetText(FPDF_TEXTPAGE text_page, int start_index, int count,
                                unsigned short* result);
/* MuPDF's size of the character in points (equal within one run); 0 for a
 * generated character or outside the page. */
TPE_EXPORT double FPDFText_GetFontSize(FPDF_TEXTPAGE text_page, int index);
TPE_EXPORT double FPDFText_GetCharFontSize(FPDF_TEXTPAGE text_page, int index);
/* 700 for a bold font, else 400; -1 without a font. */
TPE_EXPORT int FPDFText_GetFontWeight(FPDF_TEXTPAGE text_page, int index);
/* The font's name without a subset prefix, UTF-8 with its NUL, written when
 * buflen holds it; flags (when given) receive the font descriptor's /Flags.
 * Answers the bytes the name needs with its NUL, 0 without a font. */
TPE_EXPORT unsigned long FPDFText_GetFontInfo(FPDF_TEXTPAGE text_page, int index, void* buffer,
                                              unsigned long buflen, int* flags);
/* The character's box; false for a generated character or outside. */
TPE_EXPORT FPDF_BOOL FPDFText_GetLooseCharBox(FPDF_TEXTPAGE text_page, int index,
                                              FS_RECTF* rect);
/* The character whose box holds the point; else the nearest one whose box,
 * grown by the tolerances, holds it; -1 for none, -3 for a bad handle. A
 * character above U+FFFF answers its first position. */
TPE_EXPORT int FPDFText_GetCharIndexAtPos(FPDF_TEXTPAGE text_page, double x, double y,
                                          double xTolerance, double yTolerance);
/* The rectangles of count positions from start_index (count -1: to the
 * end): the boxes of consecutive characters of one line joined into one
 * rectangle per line. Answers their number, which FPDFText_GetRect then
 * reads, and 0 for a bad handle or range. */
TPE_EXPORT int FPDFText_CountRects(FPDF_TEXTPAGE text_page, int start_index, int count);
TPE_EXPORT FPDF_BOOL FPDFText_GetRect(FPDF_TEXTPAGE text_page, int rect_index, double* left,
                                      double* top, double* right, double* bottom);
/* A search of the text page's units for findwhat from start_index on. An
 * empty findwhat gives a search that finds nothing. */
TPE_EXPORT FPDF_SCHHANDLE FPDFText_FindStart(FPDF_TEXTPAGE text_page, FPDF_WIDESTRING findwhat,
                                             unsigned long flags, int start_index);
/* The next hit, after the end of the current one; false at the end. */
TPE_EXPORT FPDF_BOOL FPDFText_FindNext(FPDF_SCHHANDLE handle);
/* The current hit's first position and length in positions; -1 and 0
 * before the first hit, after the last and for a bad handle. */
TPE_EXPORT int FPDFText_GetSchResultIndex(FPDF_SCHHANDLE handle);
TPE_EXPORT int FPDFText_GetSchCount(FPDF_SCHHANDLE handle);
TPE_EXPORT void FPDFText_FindClose(FPDF_SCHHANDLE handle);


/* ---- Links and actions ----
 * A link is a /Link annotation of a page, an action its /A dictionary, a
 * destination an explicit destination array (named ones are resolved).
 * Handles are borrowed from the document and stay valid while it is open. */
typedef struct tpe_link* FPDF_LINK;
typedef struct tpe_action* FPDF_ACTION;
typedef struct tpe_dest* FPDF_DEST;

/* Results of FPDFAction_GetType. */
#define PDFACTION_UNSUPPORTED 0
#define PDFACTION_GOTO 1
#define PDFACTION_REMOTEGOTO 2
#define PDFACTION_URI 3
#define PDFACTION_LAUNCH 4
#define PDFACTION_EMBEDDEDGOTO 5

/* Bitmap space to PDF user space: the inverse of FPDF_PageToDevice. */
TPE_EXPORT FPDF_BOOL FPDF_DeviceToPage(FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,
                                       int rotate, int device_x, int device_y, double* page_x,
                                       double* page_y);
/* The topmost link whose area holds the point (PDF user space): its
 * rectangle, narrowed to its /QuadPoints when they are whole quadrilaterals
 * that all lie within the rectangle. */
TPE_EXPORT FPDF_LINK FPDFLink_GetLinkAtPoint(FPDF_PAGE page, double x, double y);
TPE_EXPORT FPDF_ACTION FPDFLink_GetAction(FPDF_LINK link);
/* The link's /Dest, else the destination of its GoTo action. */
TPE_EXPORT FPDF_DEST FPDFLink_GetDest(FPDF_DOCUMENT document, FPDF_LINK link);
TPE_EXPORT unsigned long FPDFAction_GetType(FPDF_ACTION action);
/* The destination of a GoTo or GoToR action. */
TPE_EXPORT FPDF_DEST FPDFAction_GetDest(FPDF_DOCUMENT document, FPDF_ACTION action);
/* The URI of a URI action as bytes, NUL included; the length it needs. */
TPE_EXPORT unsigned long FPDFAction_GetURIPath(FPDF_DOCUMENT document, FPDF_ACTION action, void* buffer,
                                               unsigned long buflen);
/* The file of a GoToR or Launch action in UTF-8, NUL included. */
TPE_EXPORT unsigned long FPDFAction_GetFilePath(FPDF_ACTION action, void* buffer, unsigned long buflen);
/* The 0-based page of a destination: the page of this document it names,
 * or the number a destination into another document gives; -1 when none. */
TPE_EXPORT int FPDFDest_GetDestPageIndex(FPDF_DOCUMENT document, FPDF_DEST dest);
/* The name of a Named action in UTF-8, NUL included; 0 for other actions. */
TPE_EXPORT unsigned long TPE_Action_GetName(FPDF_ACTION action, void* buffer, unsigned long buflen);


/* ---- Page objects ----
 * What the page's content draws, in drawing order: each image, text run,
 * path, shading and form XObject as one object with its bounds in PDF user
 * space. A form's own objects are listed by FPDFFormObj_*, and its bounds
 * are theirs together. Object handles belong to the page and live until it
 * is closed. */
typedef struct tpe_pageobject* FPDF_PAGEOBJECT;

#define FPDF_PAGEOBJ_UNKNOWN 0
#define FPDF_PAGEOBJ_TEXT 1
#define FPDF_PAGEOBJ_PATH 2
#define FPDF_PAGEOBJ_IMAGE 3
#define FPDF_PAGEOBJ_SHADING 4
#define FPDF_PAGEOBJ_FORM 5

#define FPDF_COLORSPACE_UNKNOWN 0
#define FPDF_COLORSPACE_DEVICEGRAY 1
#define FPDF_COLORSPACE_DEVICERGB 2
#define FPDF_COLORSPACE_DEVICECMYK 3
#define FPDF_COLORSPACE_LAB 6
#define FPDF_COLORSPACE_SEPARATION 8
#define FPDF_COLORSPACE_DEVICEN 9
#define FPDF_COLORSPACE_INDEXED 10

typedef struct FPDF_IMAGEOBJ_METADATA {
    unsigned int width;
    unsigned int height;
    float horizontal_dpi;
    float vertical_dpi;
    unsigned int bits_per_pixel; /* bits per component times components */
    int colorspace;
    int marked_content_id;
} FPDF_IMAGEOBJ_METADATA;

/* -1 when the page's content cannot be run. */
TPE_EXPORT int FPDFPage_CountObjects(FPDF_PAGE page);
TPE_EXPORT FPDF_PAGEOBJECT FPDFPage_GetObject(FPDF_PAGE page, int index);
TPE_EXPORT int FPDFPageObj_GetType(FPDF_PAGEOBJECT object);
/* A form's objects in drawing order, forms inside it among them; -1 and
 * NULL for an object that is not a form. */
TPE_EXPORT int FPDFFormObj_CountObjects(FPDF_PAGEOBJECT form);
TPE_EXPORT FPDF_PAGEOBJECT FPDFFormObj_GetObject(FPDF_PAGEOBJECT form, unsigned long index);
TPE_EXPORT FPDF_BOOL FPDFPageObj_GetBounds(FPDF_PAGEOBJECT object, float* left, float* bottom, float* right,
                                           float* top);
TPE_EXPORT FPDF_BOOL FPDFImageObj_GetImageMetadata(FPDF_PAGEOBJECT image, FPDF_PAGE page,
                                                   FPDF_IMAGEOBJ_METADATA* metadata);
/* The image's decoded pixels at their own size: grey images as
 * FPDFBitmap_Gray, others as FPDFBitmap_BGR (FPDFBitmap_BGRA with a soft
 * mask). NULL when it cannot be decoded. The caller destroys it. */
TPE_EXPORT FPDF_BITMAP FPDFImageObj_GetBitmap(FPDF_PAGEOBJECT image);
TPE_EXPORT int FPDFBitmap_GetFormat(FPDF_BITMAP bitmap);
TPE_EXPORT int FPDFBitmap_GetWidth(FPDF_BITMAP bitmap);
TPE_EXPORT int FPDFBitmap_GetHeight(FPDF_BITMAP bitmap);

/* ---- The outline, action chains and objects ----
 * A bookmark is an outline item dictionary (NULL stands for the outline
 * root), an object handle any dictionary or array of the document (an
 * action and a destination are such objects too). Handles are borrowed and
 * stay valid until the object is deleted. Keys are names without the
 * slash. Edits of the outline keep /First, /Last, /Prev, /Next, /Parent and
 * every ancestor's /Count (positive open, negative closed). Loops in a
 * damaged outline end every walk at the first repeat. */
typedef struct tpe_bookmark* FPDF_BOOKMARK;
typedef struct tpe_object* FPDF_OBJECT;

/* Results of FPDFObject_GetObjType. */
#define FPDF_OBJECT_UNKNOWN 0
#define FPDF_OBJECT_BOOLEAN 1
#define FPDF_OBJECT_NUMBER 2
#define FPDF_OBJECT_STRING 3
#define FPDF_OBJECT_NAME 4
#define FPDF_OBJECT_ARRAY 5
#define FPDF_OBJECT_DICTIONARY 6
#define FPDF_OBJECT_STREAM 7
#define FPDF_OBJECT_NULLOBJ 8
#define FPDF_OBJECT_REFERENCE 9

TPE_EXPORT FPDF_BOOKMARK FPDFBookmark_GetFirstChild(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark);
TPE_EXPORT FPDF_BOOKMARK FPDFBookmark_GetNextSibling(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark);
/* The title as UTF-16LE with a 2-byte terminator: the bytes it needs. */
TPE_EXPORT unsigned long FPDFBookmark_GetTitle(FPDF_BOOKMARK bookmark, void* buffer, unsigned long buflen);
/* Colour as 0x00BBGGRR (0: none), flags bit 0 italic and bit 1 bold, whether
 * it has children, whether it is open. */
TPE_EXPORT FPDF_BOOL FPDFBookmark_GetProperties(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark,
                                                unsigned long* color, int* flags, FPDF_BOOL* has_children,
                                                FPDF_BOOL* open);
TPE_EXPORT FPDF_ACTION FPDFBookmark_GetAction(FPDF_BOOKMARK bookmark);
/* The item's /Dest, named ones resolved. */
TPE_EXPORT FPDF_DEST FPDFBookmark_GetDest(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark);
TPE_EXPORT int FPDFBookmark_SetTitle(FPDF_BOOKMARK bookmark, FPDF_WIDESTRING title);
/* Colour 0 removes /C. */
TPE_EXPORT FPDF_BOOL FPDFBookmark_SetColor(FPDF_BOOKMARK bookmark, unsigned long color);
/* Flags 1 italic, 2 bold; 0 removes /F. */
TPE_EXPORT FPDF_BOOL FPDFBookmark_SetFontStyle(FPDF_BOOKMARK bookmark, int flags);
TPE_EXPORT FPDF_BOOL FPDFBookmark_Expand(FPDF_BOOKMARK bookmark, FPDF_DOCUMENT document);
TPE_EXPORT FPDF_BOOL FPDFBookmark_Collapse(FPDF_BOOKMARK bookmark, FPDF_DOCUMENT document);
/* Takes the item with its subtree out of the outline; the item dictionaries
 * are deleted, their actions and destinations are not. */
TPE_EXPORT FPDF_BOOL FPDFBookmark_Delete(FPDF_DOCUMENT document, FPDF_BOOKMARK bookmark);
/* Moves the item to index among new_parent's children (NULL: the top
 * level; past the end: last). Fails for a parent inside the item. */
TPE_EXPORT FPDF_BOOL FPDFBookmark_Move(FPDF_BOOKMARK bookmark, FPDF_DOCUMENT document, FPDF_BOOKMARK new_parent,
                                       int index);
/* A new last child with an empty title; the outline is made when missing. */
TPE_EXPORT FPDF_BOOKMARK FPDFBookmark_AddChild(FPDF_DOCUMENT document, FPDF_BOOKMARK parent,
                                               FPDF_BOOKMARK reserved);
/* The /Next actions: one for a dictionary, the items of an array. */
TPE_EXPORT int FPDFAction_GetSubActionsCount(FPDF_ACTION action);
TPE_EXPORT FPDF_ACTION FPDFAction_GetSubAction(FPDF_ACTION action, int index);
/* A new action (/Type /Action, /S name) appended to parent's /Next. */
TPE_EXPORT FPDF_ACTION FPDFAction_AddChildAction(FPDF_DOCUMENT document, FPDF_ACTION parent, FPDF_BYTESTRING name);
/* The /JS script (string or stream) as UTF-16LE with terminator. */
TPE_EXPORT unsigned long FPDFAction_GetJavaScript(FPDF_ACTION action, void* buffer, unsigned long buflen);
TPE_EXPORT FPDF_BOOL FPDFAction_SetJavaScript(FPDF_DOCUMENT document, FPDF_ACTION action, FPDF_WIDESTRING script);
/* Page (of this document, or the number a remote destination gives), view
 * kind (1 XYZ .. 8 FitBV, 0 none) and up to four numbers; false when it
 * names no page. */
TPE_EXPORT FPDF_BOOL FPDFDest_GetPageIndexAndPageViewData(FPDF_DOCUMENT document, FPDF_DEST dest,
                                                          int* page_index, int* view_kind, FPDF_BOOL* has1,
                                                          FPDF_BOOL* has2, FPDF_BOOL* has3, FPDF_BOOL* has4,
                                                          float* p1, float* p2, float* p3, float* p4);
/* A name value as UTF-16LE with terminator; 0 when absent. */
TPE_EXPORT unsigned long FPDFDictionary_GetNameFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key, void* buffer,
                                                   unsigned long buflen);
TPE_EXPORT FPDF_BOOL FPDFDictionary_GetBooleanFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key, FPDF_BOOL fallback);
TPE_EXPORT FPDF_OBJECT FPDFDictionary_GetObjectFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key);
TPE_EXPORT FPDF_BOOL FPDFDictionary_SetNameFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key, FPDF_BYTESTRING name);
/* A byte string as given. */
TPE_EXPORT FPDF_BOOL FPDFDictionary_SetStringFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key, FPDF_BYTESTRING text);
/* A text string (PDFDocEncoding when it fits, else UTF-16BE). */
TPE_EXPORT FPDF_BOOL FPDFDictionary_SetTextFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key, FPDF_WIDESTRING text);
TPE_EXPORT FPDF_BOOL FPDFDictionary_SetBooleanFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key, FPDF_BOOL value);
/* Key refers to object (a reference when it is indirect); answers the
 * object as stored. */
TPE_EXPORT FPDF_OBJECT FPDFDictionary_SetObjFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key, FPDF_OBJECT object,
                                                FPDF_DOCUMENT document);
/* A new empty indirect dictionary stored under key. */
TPE_EXPORT FPDF_OBJECT FPDFDictionary_AddDictionaryFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key,
                                                       FPDF_DOCUMENT document);
/* A new empty direct array stored under key. */
TPE_EXPORT FPDF_OBJECT FPDFDictionary_AddArrayFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key);
TPE_EXPORT FPDF_BOOL FPDFDictionary_RemoveFor(FPDF_OBJECT dictionary, FPDF_BYTESTRING key);
TPE_EXPORT FPDF_BOOL FPDFArray_AddObjRef(FPDF_OBJECT array, FPDF_DOCUMENT document, int object_number);
TPE_EXPORT FPDF_BOOL FPDFArray_AddName(FPDF_OBJECT array, FPDF_BYTESTRING name);
TPE_EXPORT FPDF_BOOL FPDFArray_AddNumber(FPDF_OBJECT array, float value);
/* A null item: a destination value left as it is. */
TPE_EXPORT FPDF_BOOL FPDFArray_AddNull(FPDF_OBJECT array);
/* Empties the array in place (an indirect destination refilled). */
TPE_EXPORT FPDF_BOOL FPDFArray_RemoveAll(FPDF_OBJECT array);
TPE_EXPORT int FPDFObject_GetObjType(FPDF_OBJECT object);
/* The object's number; 0 for a direct object. */
TPE_EXPORT int FPDFObject_GetObjNum(FPDF_OBJECT object);
TPE_EXPORT int FPDFPage_GetObjNum(FPDF_PAGE page);
TPE_EXPORT FPDF_BOOL FPDFDocument_DeleteIndirectObject(FPDF_DOCUMENT document, FPDF_OBJECT object);
/* How many references to the indirect object the document holds (its
 * trailer and every other object); 0 for a direct object, -1 on failure. */
TPE_EXPORT int TPE_Object_CountReferences(FPDF_DOCUMENT document, FPDF_OBJECT object);
/* The object the owner's key may be changed through: the object itself
 * when nothing else refers to it, else a new copy that the owner's key (a
 * reference, or the items of an array) now refers to instead. */
TPE_EXPORT FPDF_OBJECT TPE_Object_Unshare(FPDF_DOCUMENT document, FPDF_OBJECT owner, FPDF_BYTESTRING key,
                                          FPDF_OBJECT object);

#ifdef __cplusplus
}
#endif

#endif
