#pragma once
// TPDFDocumentHandler: the reader's handler for PDF documents. It opens a
// document through the engine from a file or from a caller's stream on its
// worker thread, keeps it in a TPDFiumDocument with one TPDFDocPage per
// page, renders pages progressively at the exact screen size as TPDFiumTask
// work, and moves finished renderings into their pages on the window thread.
//
// Locks: every engine call holds the engine lock (PdfiumLock). The engine
// reads the document through DocumentGetBlock while it holds that lock; the
// reads never leave it and never wait for the window thread: a file is read
// with pread, a caller's stream through TLockedStreamReader, whose own mutex
// makes it safe on the worker.

#include "imaging/pdfium/PdfiumBinding.h"
#include "reader/pdf/PdfAction.h"
#include "reader/pdf/PdfOutline.h"
#include "reader/framework/DocPage.h"
#include "reader/framework/DocumentRecords.h"
#include "reader/framework/DocumentRenderHandler.h"

#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QVariant>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessivo::reader {

class TPDFDocumentHandler;
class TPDFiumDocument;

// What the page view offers to show a destination.
class IDocumentNavigation {
public:
    // Shows the page with point (view units at the current zoom, top-left
    // of the page being 0,0) at the top-left of the view; zoom 0 keeps the
    // zoom, else the new zoom factor.
    virtual void ShowPageAt(int pageIndex, double zoom, const QPoint& point) = 0;
    virtual void FitPage() = 0;
    virtual void FitWidth() = 0;
    // Zooms and scrolls so that rect (view units of the page) fills the view.
    virtual void FitPageRect(int pageIndex, const QRect& rect) = 0;
    virtual void GotoPage(int pageIndex) = 0;
    // Scrolls so that rect (page units) is in view; highlight: scrolled to
    // and drawn attention to even when it was in view already.
    virtual void ScrollToPageRect(int pageIndex, const QRectF& rect, bool highlight)
    {
        (void)pageIndex, (void)rect, (void)highlight;
    }

protected:
    ~IDocumentNavigation() = default;
};

// A caller's stream as the worker reads it: every read seeks and reads under
// the reader's own mutex, so the stream is never used by two threads at once
// and no read waits for the window thread. Positions are 64-bit.
class TLockedStreamReader {
public:
    explicit TLockedStreamReader(platform::com::ComPtr<IStream> stream) : m_stream(std::move(stream)) {}
    // Size bytes from position into buffer; true only when all were read.
    bool Read(std::uint64_t position, unsigned char* buffer, std::uint64_t size);

private:
    std::mutex m_mutex;
    platform::com::ComPtr<IStream> m_stream;
};

// The readers of the file-access record: a null buffer answers whether size
// is 0; else true only when all size bytes from position were read.
bool ReadFileBlock(int fileDescriptor, std::uint64_t position, unsigned char* buffer, std::uint64_t size);
bool ReadStreamBlock(TLockedStreamReader& stream, std::uint64_t position, unsigned char* buffer,
                     std::uint64_t size);
// The engine's m_GetBlock: param is the TPDFiumDocument. 0 while the handler
// closes or a load is abandoned.
int DocumentGetBlock(void* param, unsigned long position, unsigned char* buffer, unsigned long size);

// A rendering: the engine's bitmap and a premultiplied 32-bit image over its
// pixels. Freed by the worker (under the engine lock) or by DropRendering.
struct TPDFRendering {
    FPDF_BITMAP Bitmap = nullptr;
    QImage Image;  // shares Bitmap's memory
    bool Empty() const { return Bitmap == nullptr; }
};

// One object a page's content draws, as the view-image command and the
// object listing see it.
struct TPDFPageObject {
    int Type = 0;  // FPDF_PAGEOBJ_*
    // PDF user space: left, bottom, right, top; all 0 when it has none.
    float Left = 0, Bottom = 0, Right = 0, Top = 0;
    bool HasBounds = false;
    // Images: pixel size, bits per pixel and FPDF_COLORSPACE_* code.
    unsigned Width = 0, Height = 0, BitsPerPixel = 0;
    int ColorSpace = 0;
    // A form XObject: the objects its content draws, in drawing order; its
    // bounds are theirs together.
    std::vector<TPDFPageObject> Children;
};

// The text selection of a document: StartPage -1 when there is none; the
// end may lie before the start (a drag upwards). Character indexes are those
// of the pages' text pages; EndChar -1 while only the anchor is set.
struct TTextSelection {
    int StartPage = -1, EndPage = -1;
    int StartChar = 0, EndChar = -1;
    bool Active = false;  // characters are selected
    // First and last page with their characters, in page order; on one page
    // the characters in order too. Left as they are while a page is -1.
    void Ordered(int& first, int& last, int& firstChar, int& lastChar) const;
};

// One hit of a text search.
struct TPDFSearchResult {
    int PageIndex = -1;
    int CharIndex = 0;
    int CharCount = 0;
    QString TextBefore, TextAfter;
    // The search that found it: a hit of an older search is dropped.
    quint64 Generation = 0;
};

// The hits of a document's search as the search thread appends them and the
// window thread reads them, everything under Lock.
class TSearchResultsList {
public:
    std::mutex Lock;
    std::vector<TPDFSearchResult> Items;
    // The last search has walked every page.
    bool Finished = false;
    // The page the search is at; the page count once it has walked them all.
    int SearchedPage = 0;
    // Raised by every clearing and start: records of another generation are
    // not appended.
    quint64 Generation = 0;
};

// The search thread of a document: walks the pages with the engine's text
// search, with page and text-page handles of its own that it closes after
// each page, and appends hits to the results list. Every engine call holds
// the engine lock for that call only, so the worker renders in between.
class TPDFSearchHandler {
public:
    TPDFSearchHandler(TPDFiumDocument& document, TSearchResultsList& results);
    // Ends the thread (terminate, wake, wait).
    ~TPDFSearchHandler();
    // Under the results lock: the list emptied under a new generation, the
    // query, flags and the restart; then wakes the thread.
    void Start(const QString& text, bool matchCase, bool wholeWords);
    bool Idle() const { return m_idle; }

    // The context kept before and after a hit at most, in characters: a page
    // of one very long line would otherwise copy it for every hit.
    static constexpr int kContextChars = 100;

private:
    void run();
    // Walks the pages for query; false when stopped by a restart or the end.
    void walk(const QString& query, int flags, quint64 generation);
    bool stopping() const { return m_restart || m_terminated; }

    TPDFiumDocument& m_document;
    TSearchResultsList& m_results;
    QString m_pendingQuery;  // under the results lock
    int m_flags = 0;         // under the results lock
    std::atomic<bool> m_restart{false};
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_idle{false};
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_wakeSignalled = false;  // the auto-reset event, under m_wakeMutex
    std::thread m_thread;
};

// Where reading aloud is: the page being read (-1: none) and the spoken word
// and sentence as positions in that page's text.
struct TReadAloudState {
    int ReadingPage = -1;
    int WordPosition = 0, WordLength = 0;
    int SentencePosition = 0, SentenceLength = 0;
};

class TPDFDocPage : public TDocPage {
public:
    TPDFDocPage(TPDFDocumentHandler& handler, int index, int width, int height);
    ~TPDFDocPage() override;

    void Draw(QPainter& canvas, const QRect& rect, int& pending) override;
    void DrawScaled(QPainter& canvas, const QRectF& sourceRect, double scale) override;
    void ReleaseRendering() override;
    void Click(const QRect& pageRect, int x, int y) override;
    int HitTest(const QRect& pageRect, int x, int y, Qt::KeyboardModifiers shift, QString& text, int flags) override;
    void MouseSelect(const QRect& pageRect, int x, int y, Qt::KeyboardModifiers shift, TMousePhase phase,
                     bool& changed) override;
    // The word (white space around it; from white space the next word), the
    // line (CR and LF around it) and the whole page become the selection.
    // False when the text page is busy or the character is not there.
    bool SelectWord(int charIndex);
    bool SelectLine(int charIndex);
    bool SelectPage();
    // The character at a point of pageRect with the tolerances in points; -1
    // when none. Only tries the engine lock.
    int CharAtPoint(const QRect& pageRect, int x, int y, double toleranceX, double toleranceY);

    // Cancels the pending rendering and forgets it; with freeNow the kept
    // rendering, the text page and the page handle are freed at once under
    // the engine lock.
    void DropRendering(bool freeNow);
    // The engine's page, loaded on first use (engine lock held by caller).
    FPDF_PAGE LoadedPage();
    // The action of the link at a point of PDF user space; Type 0 when no
    // link with an action or a destination lies there. Engine lock taken.
    TPDFiumAction GetLinkAction(double x, double y);
    // The objects the page's content draws, in drawing order, a form XObject
    // as one object holding its own; false when the content cannot be run.
    // Engine lock taken.
    bool GetObjects(std::vector<TPDFPageObject>& objects);
    // The topmost object of the type (3: image) whose bounds strictly hold
    // the point of pageRect; only while no rendering is pending and the
    // page is loaded. Engine lock taken.
    bool FindImageObjectAt(const QRect& pageRect, int x, int y, int type, int& objectIndex);
    // True once TextPage is loaded; otherwise loads it under the engine lock,
    // waiting for the lock when wait is set, else only trying it.
    bool LoadTextPage(bool wait);
    // The bounds of count characters from first in page units of the page as
    // shown (effective rotation, origin top-left, GetWidth x GetHeight);
    // empty when the page has no text there or its text page cannot be had.
    // Waits for the engine lock.
    QRect GetCharRangeBounds(int first, int count);
    // The bounds of the handler's current search result when it lies on this
    // page, else empty.
    QRect GetSearchResultBounds();
    // Whether the text selection reaches this page, and its characters here:
    // count -1 to the end of the page's text.
    bool IsPageSelected() const;
    bool SelectedRange(int& first, int& count) const;

    TPDFDocumentHandler& PdfHandler;
    // Loaded when missing by the worker under the engine lock, for a
    // rendering or the text read after one (both cancelled before the
    // window thread takes the handle away); else only the window thread
    // writes it.
    FPDF_PAGE PageHandle = nullptr;
    TPDFRendering Rendering;
    QRect BitmapRect;
    int BitmapRotationCode = 0;
    FPDF_TEXTPAGE TextPage = nullptr;
    // The read of TextPage queued after the first rendering; written only on
    // the window thread.
    TWorkTaskPtr PendingTextTask;

protected:
    TWorkTaskPtr NewRenderTask(const QRect& rect, int rotation) override;

private:
    // Cancels and forgets the queued read of the page's text.
    void cancelTextTask();
    // The word (word set) or the line around the character becomes the
    // selection.
    bool selectAround(int charIndex, bool word);
    // The point of pageRect in PDF user space, when the page can answer for
    // it (no rendering pending, handle loaded). Engine lock taken.
    bool pointToPage(const QRect& pageRect, int x, int y, double& pageX, double& pageY);
    // The text rectangles of count characters from first (-1: to the end),
    // mapped onto target at the current rotation and normalised; engine
    // lock held, text page loaded.
    std::vector<QRect> charRangeRects(int first, int count, const QRect& target);
    // The selection, the current search result and the spoken word over the
    // page drawn in rect.
    void drawHighlights(QPainter& canvas, const QRect& rect);
};

// White space for word selection: 9 to 13, 32, 133 and 160; from 255 up the
// Unicode classification; nothing else.
bool IsSelectionSpace(unsigned unit);
// Reflows page text for speech: each CR LF inside becomes ". " at a sentence
// end or " " and U+0007 at a soft break. isSentenceEnd(i) answers for the
// pair whose CR is text[i]; the CR at 0 is always a soft break.
QString ReflowPageText(const QString& text, const std::function<bool(int crIndex)>& isSentenceEnd);

// The placeholder of a page without a rendering: square cells of
// max(3, width / 10) pixels, light grey where row and column are both even
// or both odd, white elsewhere.
void DrawCheckerboard(QPainter& canvas, const QRect& rect);

class TPDFiumTask : public TWorkTask {
public:
    using TWorkTask::TWorkTask;
    ~TPDFiumTask() override;
    bool Run(TDocumentRenderHandler& handler) override;

    TPDFRendering Rendering;
    bool LoadText = false;
    FPDF_TEXTPAGE TextPage = nullptr;
    FPDF_PAGE PageHandle = nullptr;  // tkReleasePage: the page to close
    int RotationCode = 0;
    TPDFLink Link;  // tkOpen: shown once loaded

    // Frees what the task carries (engine lock taken).
    void FreeData();

private:
    bool render(TPDFDocumentHandler& handler);
    bool loadText();
};

// One engine document and its pages.
class TPDFiumDocument {
public:
    explicit TPDFiumDocument(TPDFDocumentHandler& handler);
    ~TPDFiumDocument();

    TPDFDocumentHandler& Handler;
    FPDF_DOCUMENT Document = nullptr;
    // Published after Pages is complete and cleared before Pages changes:
    // the window thread asks for pages while the worker opens or closes.
    std::atomic<int> PageCount{0};
    // Why a document that opened has no page (TPE_NOPAGE_*), set with it.
    std::atomic<int> NoPageReason{TPE_NOPAGE_NONE};
    std::vector<std::unique_ptr<TPDFDocPage>> Pages;
    int FileHandle = -1;
    std::unique_ptr<TLockedStreamReader> StreamReader;
    std::uint64_t Length = 0;
    FPDF_FILEACCESS FileAccess{};
    // The engine's error of the last open attempt (4: password).
    unsigned long LastError = 0;
    // Why the last open failed, when not for the password.
    QString LastErrorText;

    void Close();
    // The outline's root item, made on first request; null while no
    // document is open.
    TPDFiumBookmark* GetOutlineRoot();
    // Frees the loaded items; the next request reads the outline again.
    void ResetOutlineRoot() { m_outlineRoot.reset(); }
    bool OpenFile(const QString& fileName, const QString& password);
    bool OpenStream(const platform::com::ComPtr<IStream>& stream, std::uint64_t length, const QString& password);
    // The block the engine asks for, from the file or the stream.
    bool ReadBlock(std::uint64_t position, unsigned char* buffer, std::uint64_t size);

private:
    std::unique_ptr<TPDFiumBookmark> m_outlineRoot;
    bool openWithPasswords(const QString& password);
    bool openCustom(const QByteArray& password);
};

class TPDFDocumentHandler : public TDocumentRenderHandler {
public:
    explicit TPDFDocumentHandler(QObject* notifyWindow);
    ~TPDFDocumentHandler() override;

    bool GetSearchResultText(int index, QString& before, QString& after) override;
    // The window thread's highlight state, painted by the pages.
    TTextSelection Selection;
    // The click sequence: a word armed the line, a line armed the page.
    bool DoubleClickArmed = false, TripleClickArmed = false;
    qint64 LastClickTick = 0;
    // The press point; x -1 when a click sequence or Shift consumed it.
    QPoint DownPoint{-1, -1};
    // Milliseconds of a steady clock for the click sequence (replaceable so
    // that a check can step it).
    std::function<qint64()> ClickTicks;
    // The search hit shown in orange; PageIndex -1 when none.
    TPDFSearchResult CurrentSearchResult;
    TReadAloudState ReadAloud;
    bool TakeRenderedTask(const TWorkTaskPtr& task, TTaskList& releaseList, bool& layoutChanged,
                          int& pageIndex) override;
    bool OpenFinished(const TWorkTaskPtr& task, IDocumentView* view, bool loadOutline) override;
    void ClearSearchResults() override;
    void Close() override;
    void CancelAll() override;
    TPDFiumBookmark* GetOutlineRoot() override;
    void ApplyViewRotation() override;
    int GetPageCount() override;
    QString NoPageReason() override;
    IGenericPage* GetPage(int index) override;
    void Init() override;
    float GetResolution() override { return 72.0f; }
    quint8 CanEnlarge() override { return 1; }
    TPDFiumBookmarkEditHelper* GetBookmarkEditHelper() override;
    bool LoadFromFile(const QString& fileName, const QString& password, int& pageCount) override;
    bool LoadFromStream(const platform::com::ComPtr<IStream>& stream, const QString& password, int& pageCount,
                        std::uint32_t sizeLow, std::uint32_t sizeHigh) override;
    void SelectAll() override;
    void ClearSelection() override;
    // The selected text to the clipboard; nothing selected leaves it as it
    // was.
    void CopySelection() override;
    bool HasSelection() override { return Selection.Active; }
    // Mode 0 raw, 1 reflowed for reading aloud. maxChars > 0 cuts the text.
    void GetSelectedText(int maxChars, int mode, QString& text) override;
    void GetPageText(int index, int mode, QString& text) override;
    void GetPageTextRange(int pageIndex, bool selectedOnly, int mode, QString& text);
    void StartSearch(const QString& text, bool matchCase, bool wholeWords) override;
    void StopSearch() override;
    void GoToSearchResult(int index, IDocumentView* view) override;
    // A copy of hit index; false when there is none.
    bool GetSearchResult(int index, TPDFSearchResult& result);
    int SearchResultCount();
    bool SearchFinished();
    // Pages the search has walked.
    int SearchedPages();
    // Whether a search thread exists (the first search made it).
    bool SearchRunning() const
    {
        std::lock_guard<std::mutex> owner(m_searchOwner);
        return m_search != nullptr;
    }
    // The form's mark: this document's search was being polled when its tab
    // was left.
    bool SearchPolled = false;
    void GoToDestination(const TPDFLink& link, IDocumentView* view) override;
    void MouseDown(QObject* sender, int x, int y, Qt::KeyboardModifiers shift, TMousePhase phase, int pageIndex,
                   const QRect& pageRect, bool& changed, bool& overContent) override;
    TWorkTaskPtr NewOpenTask(const TPDFLink* destination) override;

    // Writes the image object as a PNG file, joined with the strips of the
    // same image stacked right above and below it. Nothing is written when
    // a strip cannot be decoded or is too large; an earlier file stays.
    bool SaveImageObject(int pageIndex, int objectIndex, const QString& fileName, QString& error,
                         QSize* savedSize = nullptr);

    // Writes a copy with the view's rotation into target (Save As).
    // giveTurnsBack: the turns go back to the view after the copy as after a
    // failed one, and the open document stays as it was read (the copy may
    // still be refused by a step after it).
    bool SaveCopy(const QString& target, QString& error, bool giveTurnsBack = false);

    TPDFiumDocument* Document() { return m_document.get(); }
    // Why the engine could not be had when the handler was made; empty when
    // it could.
    QString EngineError() const { return m_engineError; }
    // The open task being run, so that a load stops when it is cancelled.
    std::atomic<TWorkTask*> LoadingTask{nullptr};
    // Renderings made by this process's PDF tasks and not yet freed.
    static int LiveBitmaps();

protected:
    void DisposeTask(const TWorkTaskPtr& task) override;

private:
    std::unique_ptr<TPDFiumDocument> m_document;
    std::unique_ptr<TPDFiumBookmarkEditHelper> m_editHelper;
    TSearchResultsList m_searchResults;
    // Closing on the render thread and cancelling on the window's thread
    // may both stop the search: the handler is made and freed under a lock.
    mutable std::mutex m_searchOwner;
    std::unique_ptr<TPDFSearchHandler> m_search;
    QString m_engineError;
};

// Makes the handler factory of the "pdf" kind known to the reader's
// framework (once per process; later calls change nothing).
void RegisterPdfDocumentHandler();

} // namespace tessivo::reader
