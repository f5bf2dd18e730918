#pragma once
// The binding to the PDF engine library: the library is loaded by name at run
// time, once per process, its functions are resolved by name into the entry
// table `Pdfium`, and `PdfiumLock` serialises the program's engine work.
//
// Where the library is looked for (the first that exists wins):
//   1. the file named by the environment variable TESSIVO_PDFENGINE, when it
//      is set (only there: tests point it at a stand-in or a missing file);
//   2. the folder of the running program;
//   3. the folder of the module that holds this binding (a shared library
//      such as the shell extension);
//   4. the build tree's library folder, for programs run from the build;
//   5. the plain name through the dynamic loader's search path.
// A folder passed to `LoadPdfiumLibrary` replaces 1 to 5.

#include "imaging/engine_shim/tessivo_pdfengine.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <stdexcept>

namespace tessivo::imaging {

// The file name of the engine library.
inline constexpr const char* PdfiumLibraryName = "libtessivo_pdfengine.so";

// Rows of the entry table, in table order: the functions that the program's
// engine users call.
#define TESSIVO_PDFIUM_ENTRIES(X)                                                              \
    X(FPDF_InitLibrary)                                                                        \
    X(FPDF_DestroyLibrary)                                                                     \
    X(FPDF_LoadCustomDocument)                                                                 \
    X(FPDF_GetLastError)                                                                       \
    X(FPDF_GetPageCount)                                                                       \
    X(FPDF_LoadPage)                                                                           \
    X(FPDF_GetPageSizeByIndex)                                                                 \
    X(FPDF_RenderPageBitmap)                                                                   \
    X(FPDF_ClosePage)                                                                          \
    X(FPDF_CloseDocument)                                                                      \
    X(FPDFBitmap_CreateEx)                                                                     \
    X(FPDFBitmap_Create)                                                                       \
    X(FPDFBitmap_GetBuffer)                                                                    \
    X(FPDFBitmap_GetStride)                                                                    \
    X(FPDFPage_HasTransparency)                                                                \
    X(FPDFPage_GetRotation)                                                                    \
    X(FPDFPage_SetRotation)                                                                    \
    X(FPDF_PageToDevice)                                                                       \
    X(FPDF_SaveAsCopy)                                                                         \
    X(FPDF_GetSignatureCount)                                                                  \
    X(FPDF_RenderPageBitmap_Start)                                                             \
    X(FPDF_RenderPage_Continue)                                                                \
    X(FPDF_RenderPage_Close)                                                                   \
    X(TPE_GetPageRenderError)                                                                  \
    X(FPDFBitmap_FillRect)                                                                     \
    X(FPDFBitmap_Destroy)                                                                      \
    X(FPDFText_LoadPage)                                                                       \
    X(FPDFText_ClosePage)                                                                      \
    X(FPDFText_CountChars)                                                                     \
    X(FPDFText_GetUnicode)                                                                     \
    X(FPDFText_GetFontSize)                                                                    \
    X(FPDFText_GetCharFontSize)                                                                \
    X(FPDFText_GetFontWeight)                                                                  \
    X(FPDFText_GetLooseCharBox)                                                                \
    X(FPDFText_GetCharIndexAtPos)                                                              \
    X(FPDFText_GetFontInfo)                                                                    \
    X(FPDFText_GetText)                                                                        \
    X(FPDFText_CountRects)                                                                     \
    X(FPDFText_GetRect)                                                                        \
    X(FPDFText_FindStart)                                                                      \
    X(FPDFText_FindNext)                                                                       \
    X(FPDFText_GetSchResultIndex)                                                              \
    X(FPDFText_GetSchCount)                                                                    \
    X(FPDFText_FindClose)                                                                      \
    X(FSDK_SetUnSpObjProcessHandler)                                                            \
    X(TPE_SetDocumentLimits)                                                                   \
    X(TPE_GetNoPageReason)                                                                     \
    X(FPDF_DeviceToPage)                                                                       \
    X(FPDFLink_GetLinkAtPoint)                                                                 \
    X(FPDFLink_GetAction)                                                                      \
    X(FPDFLink_GetDest)                                                                        \
    X(FPDFAction_GetType)                                                                      \
    X(FPDFAction_GetDest)                                                                      \
    X(FPDFAction_GetURIPath)                                                                   \
    X(FPDFAction_GetFilePath)                                                                  \
    X(FPDFDest_GetDestPageIndex)                                                               \
    X(TPE_Action_GetName)                                                                      \
    X(FPDFPage_CountObjects)                                                                   \
    X(FPDFPage_GetObject)                                                                      \
    X(FPDFPageObj_GetType)                                                                     \
    X(FPDFFormObj_CountObjects)                                                                \
    X(FPDFFormObj_GetObject)                                                                   \
    X(FPDFPageObj_GetBounds)                                                                   \
    X(FPDFImageObj_GetImageMetadata)                                                           \
    X(FPDFImageObj_GetBitmap)                                                                  \
    X(FPDFBitmap_GetFormat)                                                                    \
    X(FPDFBitmap_GetWidth)                                                                     \
    X(FPDFBitmap_GetHeight)                                                        \
    X(FPDFBookmark_GetFirstChild)                                                  \
    X(FPDFBookmark_GetNextSibling)                                                 \
    X(FPDFBookmark_GetTitle)                                                       \
    X(FPDFBookmark_GetProperties)                                                  \
    X(FPDFBookmark_GetAction)                                                      \
    X(FPDFBookmark_GetDest)                                                        \
    X(FPDFBookmark_SetTitle)                                                       \
    X(FPDFBookmark_SetColor)                                                       \
    X(FPDFBookmark_SetFontStyle)                                                   \
    X(FPDFBookmark_Expand)                                                         \
    X(FPDFBookmark_Collapse)                                                       \
    X(FPDFBookmark_Delete)                                                         \
    X(FPDFBookmark_Move)                                                           \
    X(FPDFBookmark_AddChild)                                                       \
    X(FPDFAction_GetSubActionsCount)                                               \
    X(FPDFAction_GetSubAction)                                                     \
    X(FPDFAction_AddChildAction)                                                   \
    X(FPDFAction_GetJavaScript)                                                    \
    X(FPDFAction_SetJavaScript)                                                    \
    X(FPDFDest_GetPageIndexAndPageViewData)                                        \
    X(FPDFDictionary_GetNameFor)                                                   \
    X(FPDFDictionary_GetBooleanFor)                                                \
    X(FPDFDictionary_GetObjectFor)                                                 \
    X(FPDFDictionary_SetNameFor)                                                   \
    X(FPDFDictionary_SetStringFor)                                                 \
    X(FPDFDictionary_SetTextFor)                                                   \
    X(FPDFDictionary_SetBooleanFor)                                                \
    X(FPDFDictionary_SetObjFor)                                                    \
    X(FPDFDictionary_AddDictionaryFor)                                             \
    X(FPDFDictionary_AddArrayFor)                                                  \
    X(FPDFDictionary_RemoveFor)                                                    \
    X(FPDFArray_AddObjRef)                                                         \
    X(FPDFArray_AddName)                                                           \
    X(FPDFArray_AddNumber)                                                         \
    X(FPDFArray_AddNull)                                                           \
    X(FPDFArray_RemoveAll)                                                         \
    X(FPDFObject_GetObjType)                                                       \
    X(FPDFObject_GetObjNum)                                                        \
    X(FPDFPage_GetObjNum)                                                          \
    X(FPDFDocument_DeleteIndirectObject)                                           \
    X(TPE_Object_CountReferences)                                                  \
    X(TPE_Object_Unshare)

struct PdfiumEntryTable {
#define TESSIVO_PDFIUM_SLOT(name) decltype(&::name) name = nullptr;
    TESSIVO_PDFIUM_ENTRIES(TESSIVO_PDFIUM_SLOT)
#undef TESSIVO_PDFIUM_SLOT
};

// The slots. Filled by a successful load and valid from the first successful
// `InitPdfium` on; callers reach them only after `EnsurePdfiumLoaded`.
extern PdfiumEntryTable Pdfium;

// The error raised by loading: the system's message when the library cannot
// be loaded, "Symbol "name" was not found in <library>" for a missing entry.
class PdfiumError : public std::runtime_error {
public:
    explicit PdfiumError(const QString& message);
    QString message() const { return QString::fromUtf8(what()); }
};

// The one process-wide engine lock: re-entrant, with try-lock and a timed
// try-lock. Built on a plain mutex and a condition variable, whose waits every
// tool (ThreadSanitizer included) understands. It is never destroyed, so no
// caller can find it freed under it.
class PdfiumLockType {
public:
    void lock()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        if (m_owner == std::this_thread::get_id()) {
            ++m_depth;
            return;
        }
        m_free.wait(guard, [this] { return m_depth == 0; });
        take();
    }
    bool try_lock()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_depth != 0 && m_owner != std::this_thread::get_id())
            return false;
        m_depth == 0 ? take() : void(++m_depth);
        return true;
    }
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        if (m_owner == std::this_thread::get_id()) {
            ++m_depth;
            return true;
        }
        if (!m_free.wait_for(guard, timeout, [this] { return m_depth == 0; }))
            return false;
        take();
        return true;
    }
    void unlock()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_depth == 0 || m_owner != std::this_thread::get_id()) {
            // Releasing what this thread does not hold is a caller's bug that
            // would otherwise surface later as two threads inside the engine.
            // Debug and test builds stop here; a release build leaves the
            // lock as it is.
#ifndef NDEBUG
            std::fputs("PdfiumLock released by a thread that does not hold it\n", stderr);
            std::abort();
#endif
            return;
        }
        if (--m_depth == 0) {
            m_owner = std::thread::id();
            m_free.notify_one();
        }
    }
    bool heldByCurrentThread()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_depth != 0 && m_owner == std::this_thread::get_id();
    }
    // Leaves the lock entirely when the calling thread holds it, however
    // deeply, and answers how deeply (0 when it did not hold it), so that a
    // thread that must wait for another can let that one into the engine
    // and then retake the lock as it was (relock).
    unsigned unlockAll()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_depth == 0 || m_owner != std::this_thread::get_id())
            return 0;
        const unsigned depth = m_depth;
        m_depth = 0;
        m_owner = std::thread::id();
        m_free.notify_one();
        return depth;
    }
    void relock(unsigned depth)
    {
        if (depth == 0)
            return;
        std::unique_lock<std::mutex> guard(m_mutex);
        m_free.wait(guard, [this] { return m_depth == 0; });
        take();
        m_depth = depth;
    }

private:
    void take()
    {
        m_owner = std::this_thread::get_id();
        m_depth = 1;
    }

    std::mutex m_mutex;
    std::condition_variable m_free;
    std::thread::id m_owner;
    unsigned m_depth = 0;
};

PdfiumLockType& PdfiumLock();
void InitPdfiumLock();

// Loads the library and resolves the table (no lock; `InitPdfium` holds it).
void LoadPdfiumLibrary(const QString& folder);
// Under `PdfiumLock`: loads, registers the unsupported-feature handler, once.
void InitPdfium(const QString& folder);
bool TryInitPdfium(const QString& folder, QString& errorText);
// Silent: false when the library cannot be had. Not silent: raises PdfiumError.
bool EnsurePdfiumLoaded(bool silent);

// Shuts the engine down: waits up to timeout for the callers inside the
// engine (holders of `PdfiumLock`) and refuses (false) when they do not leave.
// unload also unmaps the library; every document must be closed by then.
// Either way the engine counts as not loaded afterwards: the next
// `EnsurePdfiumLoaded` starts it again (and loads it again when unloaded).
bool ShutdownPdfium(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                    bool unload = true);

bool PdfiumLoaded();
// The path the library was loaded from, empty when not loaded.
QString PdfiumLibraryPath();

void PdfiumUnsupportedFeatureHandler(UNSUPPORT_INFO* record, int featureCode);

} // namespace tessivo::imaging
