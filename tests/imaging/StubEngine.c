/* A stand-in for the engine library, for the binding's tests: it exports the
 * entry names the binding resolves (all of them, or all but one when built
 * with STUB_OMIT_SET_UNSUPPORTED_HANDLER) and counts start and end calls. */
#include <stdatomic.h>

/* A lookup by name finds only symbols in the library's dynamic symbol table. Default visibility
   puts a function there even when the build hides symbols by default, and C linkage keeps each
   name exactly as written. */
#define STUB_EXPORT __attribute__((visibility("default")))

/* Static atomics start at zero and can be raised from several threads without losing a call. They
   have no exported name of their own, so a test reads them through the two count functions. */
static atomic_int g_inits;
static atomic_int g_destroys;

/* Reading changes nothing: the count runs on from the moment the library was loaded, so a test
   that starts the engine twice compares values or expects the running total. */
STUB_EXPORT int tessivo_stub_init_count(void) { return atomic_load(&g_inits); }
STUB_EXPORT int tessivo_stub_destroy_count(void) { return atomic_load(&g_destroys); }

/* Counts each call and does nothing else, so a repeated start is not folded into one: two calls
   read back as 2, which lets a test tell a single start from a double one. */
STUB_EXPORT void FPDF_InitLibrary(void) { atomic_fetch_add(&g_inits, 1); }
STUB_EXPORT void FPDF_DestroyLibrary(void) { atomic_fetch_add(&g_destroys, 1); }
/* Refuses whatever it is given and does not call the reader in access. With no document handle
   handed out, the calls below that take a document, page or text page have nothing real to work
   on. */
STUB_EXPORT void* FPDF_LoadCustomDocument(void* access, const char* password) { return 0; }
/* The answer does not depend on the call before it. PDFium's success code is 0, so 1 keeps a
   failed load from being reported as a success. */
STUB_EXPORT unsigned long FPDF_GetLastError(void) { return 1; }
STUB_EXPORT int FPDF_GetPageCount(void* doc) { return 0; }
STUB_EXPORT void* FPDF_LoadPage(void* doc, int index) { return 0; }
/* Zero means failure here, and w and h are left as they were. A caller has to test the result
   before it reads the sizes. */
STUB_EXPORT int FPDF_GetPageSizeByIndex(void* doc, int index, double* w, double* h) { return 0; }
STUB_EXPORT void FPDF_RenderPageBitmap(void* bitmap, void* page, int x, int y, int w, int h,
                                       int rotate, int flags) {}
/* The close calls accept any pointer, null included, and keep no state, so a missing or repeated
   close goes unnoticed here; only start and end of the library are counted. */
STUB_EXPORT void FPDF_ClosePage(void* page) {}
STUB_EXPORT void FPDF_CloseDocument(void* doc) {}
/* Returns null even when the caller supplies its own pixel memory in scan; that memory is neither
   written nor kept. */
STUB_EXPORT void* FPDFBitmap_CreateEx(int w, int h, int format, void* scan, int stride) { return 0; }
STUB_EXPORT int FPDFBitmap_FillRect(void* bitmap, int x, int y, int w, int h, unsigned long c) { return 0; }
STUB_EXPORT void FPDFBitmap_Destroy(void* bitmap) {}
STUB_EXPORT void* FPDFBitmap_Create(int w, int h, int alpha) { return 0; }
STUB_EXPORT void* FPDFBitmap_GetBuffer(void* bitmap) { return 0; }
STUB_EXPORT int FPDFBitmap_GetStride(void* bitmap) { return 0; }
STUB_EXPORT int FPDFPage_HasTransparency(void* page) { return 0; }
/* Quarter turns are numbered 0 to 3, so -1 cannot be taken for a real rotation. */
STUB_EXPORT int FPDFPage_GetRotation(void* page) { return -1; }
STUB_EXPORT void FPDFPage_SetRotation(void* page, int rotate) {}
STUB_EXPORT int FPDF_PageToDevice(void* page, int x, int y, int w, int h, int rotate, double px, double py,
                                  int* dx, int* dy) { return 0; }
/* Reports failure without calling the writer in write, so a save through this library produces no
   output at all. */
STUB_EXPORT int FPDF_SaveAsCopy(void* doc, void* write, unsigned long flags) { return 0; }
/* A count of 0 would say that the document has no signatures; -1 says that the question could not
   be answered. */
STUB_EXPORT int FPDF_GetSignatureCount(void* doc) { return -1; }
/* PDFium's status for a failed rendering is 3. A loop that goes on only while the status asks for
   more therefore ends after this first call, and the pause object is not consulted. */
STUB_EXPORT int FPDF_RenderPageBitmap_Start(void* bitmap, void* page, int x, int y, int w, int h, int rotate,
                                            int flags, void* pause) { return 3; }
STUB_EXPORT int FPDF_RenderPage_Continue(void* page, void* pause) { return 3; }
STUB_EXPORT void FPDF_RenderPage_Close(void* page) {}
STUB_EXPORT void* FPDFText_LoadPage(void* page) { return 0; }
STUB_EXPORT void FPDFText_ClosePage(void* text) {}
/* From here to FPDFText_FindClose the answers are those the text page tests expect for a null text
   page: -1 characters, font weight -1, hit test -3, no search handle, hit index -1. */
STUB_EXPORT int FPDFText_CountChars(void* text) { return -1; }
STUB_EXPORT unsigned FPDFText_GetUnicode(void* text, int i) { return 0; }
STUB_EXPORT double FPDFText_GetFontSize(void* text, int i) { return 0; }
STUB_EXPORT double FPDFText_GetCharFontSize(void* text, int i) { return 0; }
STUB_EXPORT int FPDFText_GetFontWeight(void* text, int i) { return -1; }
STUB_EXPORT int FPDFText_GetLooseCharBox(void* text, int i, void* rect) { return 0; }
STUB_EXPORT int FPDFText_GetCharIndexAtPos(void* text, double x, double y, double xt, double yt) { return -3; }
/* A length of 0 means no name at all, since a real length includes the terminating zero. Neither
   buf nor flags is written. */
STUB_EXPORT unsigned long FPDFText_GetFontInfo(void* text, int i, void* buf, unsigned long n, int* flags) { return 0; }
/* Zero units written means that not even a terminator is stored, so out must not be read as a
   string afterwards. */
STUB_EXPORT int FPDFText_GetText(void* text, int start, int count, unsigned short* out) { return 0; }
STUB_EXPORT int FPDFText_CountRects(void* text, int start, int count) { return 0; }
STUB_EXPORT int FPDFText_GetRect(void* text, int i, double* l, double* t, double* r, double* b) { return 0; }
STUB_EXPORT void* FPDFText_FindStart(void* text, const unsigned short* what, unsigned long flags, int start) { return 0; }
STUB_EXPORT int FPDFText_FindNext(void* search) { return 0; }
STUB_EXPORT int FPDFText_GetSchResultIndex(void* search) { return -1; }
STUB_EXPORT int FPDFText_GetSchCount(void* search) { return 0; }
STUB_EXPORT void FPDFText_FindClose(void* search) {}
/* Accepts the limits by answering 1 but stores neither ms nor bytes, so nothing is ever cut short
   by them. */
STUB_EXPORT int TPE_SetDocumentLimits(void* doc, unsigned long ms, unsigned long long bytes) { return 1; }
STUB_EXPORT int TPE_GetNoPageReason(void* doc) { return 0; }
STUB_EXPORT int FPDF_DeviceToPage(void* page, int x, int y, int w, int h, int r, int dx, int dy, double* px,
                                  double* py) { return 0; }
STUB_EXPORT void* FPDFLink_GetLinkAtPoint(void* page, double x, double y) { return 0; }
STUB_EXPORT void* FPDFLink_GetAction(void* link) { return 0; }
STUB_EXPORT void* FPDFLink_GetDest(void* doc, void* link) { return 0; }
STUB_EXPORT unsigned long FPDFAction_GetType(void* action) { return 0; }
STUB_EXPORT void* FPDFAction_GetDest(void* doc, void* action) { return 0; }
STUB_EXPORT unsigned long FPDFAction_GetURIPath(void* doc, void* action, void* b, unsigned long n) { return 0; }
STUB_EXPORT unsigned long FPDFAction_GetFilePath(void* action, void* b, unsigned long n) { return 0; }
/* Page indexes start at 0, so -1 is no page. */
STUB_EXPORT int FPDFDest_GetDestPageIndex(void* doc, void* dest) { return -1; }
STUB_EXPORT unsigned long TPE_Action_GetName(void* action, void* b, unsigned long n) { return 0; }
STUB_EXPORT unsigned long TPE_GetPageRenderError(void* page, void* b, unsigned long n) { return 0; }
/* As with the other counts that answer -1, this differs from an empty page, which would have 0
   objects. */
STUB_EXPORT int FPDFPage_CountObjects(void* page) { return -1; }
STUB_EXPORT void* FPDFPage_GetObject(void* page, int index) { return 0; }
STUB_EXPORT int FPDFPageObj_GetType(void* object) { return 0; }
STUB_EXPORT int FPDFFormObj_CountObjects(void* form) { return -1; }
STUB_EXPORT void* FPDFFormObj_GetObject(void* form, unsigned long index) { return 0; }
STUB_EXPORT int FPDFPageObj_GetBounds(void* object, float* l, float* b, float* r, float* t) { return 0; }
STUB_EXPORT int FPDFImageObj_GetImageMetadata(void* image, void* page, void* metadata) { return 0; }
STUB_EXPORT void* FPDFImageObj_GetBitmap(void* image) { return 0; }
STUB_EXPORT int FPDFBitmap_GetFormat(void* bitmap) { return 0; }
STUB_EXPORT int FPDFBitmap_GetWidth(void* bitmap) { return 0; }
STUB_EXPORT int FPDFBitmap_GetHeight(void* bitmap) { return 0; }
#ifndef STUB_OMIT_SET_UNSUPPORTED_HANDLER
/* Built with the macro, the library lacks just this name, so the lookup of it fails while the
   other names still resolve. */
STUB_EXPORT int FSDK_SetUnSpObjProcessHandler(void* info) { return 1; }
#endif

/* The outline and object calls: the stand-in holds no document. */
STUB_EXPORT long FPDFBookmark_GetFirstChild(void) { return 0; }
/* These entries declare no parameters because none would be read; the name is what the lookup
   needs. A zero result serves alike as a null handle, an empty count or a false answer. */
STUB_EXPORT long FPDFBookmark_GetNextSibling(void) { return 0; }
STUB_EXPORT long FPDFBookmark_GetTitle(void) { return 0; }
STUB_EXPORT long FPDFBookmark_GetProperties(void) { return 0; }
STUB_EXPORT long FPDFBookmark_GetAction(void) { return 0; }
STUB_EXPORT long FPDFBookmark_GetDest(void) { return 0; }
STUB_EXPORT long FPDFBookmark_SetTitle(void) { return 0; }
STUB_EXPORT long FPDFBookmark_SetColor(void) { return 0; }
STUB_EXPORT long FPDFBookmark_SetFontStyle(void) { return 0; }
STUB_EXPORT long FPDFBookmark_Expand(void) { return 0; }
STUB_EXPORT long FPDFBookmark_Collapse(void) { return 0; }
STUB_EXPORT long FPDFBookmark_Delete(void) { return 0; }
STUB_EXPORT long FPDFBookmark_Move(void) { return 0; }
STUB_EXPORT long FPDFBookmark_AddChild(void) { return 0; }
STUB_EXPORT long FPDFAction_GetSubActionsCount(void) { return 0; }
STUB_EXPORT long FPDFAction_GetSubAction(void) { return 0; }
STUB_EXPORT long FPDFAction_AddChildAction(void) { return 0; }
STUB_EXPORT long FPDFAction_GetJavaScript(void) { return 0; }
STUB_EXPORT long FPDFAction_SetJavaScript(void) { return 0; }
STUB_EXPORT long FPDFDest_GetPageIndexAndPageViewData(void) { return 0; }
STUB_EXPORT long FPDFDictionary_GetNameFor(void) { return 0; }
STUB_EXPORT long FPDFDictionary_GetBooleanFor(void) { return 0; }
STUB_EXPORT long FPDFDictionary_GetObjectFor(void) { return 0; }
STUB_EXPORT long FPDFDictionary_SetNameFor(void) { return 0; }
STUB_EXPORT long FPDFDictionary_SetStringFor(void) { return 0; }
STUB_EXPORT long FPDFDictionary_SetTextFor(void) { return 0; }
STUB_EXPORT long FPDFDictionary_SetBooleanFor(void) { return 0; }
STUB_EXPORT long FPDFDictionary_SetObjFor(void) { return 0; }
STUB_EXPORT long FPDFDictionary_AddDictionaryFor(void) { return 0; }
STUB_EXPORT long FPDFDictionary_AddArrayFor(void) { return 0; }
STUB_EXPORT long FPDFDictionary_RemoveFor(void) { return 0; }
STUB_EXPORT long FPDFArray_AddObjRef(void) { return 0; }
STUB_EXPORT long FPDFArray_AddName(void) { return 0; }
STUB_EXPORT long FPDFArray_AddNumber(void) { return 0; }
STUB_EXPORT long FPDFArray_AddNull(void) { return 0; }
STUB_EXPORT long FPDFArray_RemoveAll(void) { return 0; }
STUB_EXPORT long FPDFObject_GetObjType(void) { return 0; }
STUB_EXPORT long FPDFObject_GetObjNum(void) { return 0; }
STUB_EXPORT long FPDFPage_GetObjNum(void) { return 0; }
STUB_EXPORT long FPDFDocument_DeleteIndirectObject(void) { return 0; }
STUB_EXPORT long TPE_Object_CountReferences(void) { return 0; }
STUB_EXPORT long TPE_Object_Unshare(void) { return 0; }
