#pragma once
// The reader's picture documents: a picture whose frames, pages or archive
// entries are the pages of a document in a tab.
//
//   TTIFDocumentHandler        multi-page TIFF, through the TIFF class (also
//                              from a caller's stream)
//   TGraphicDocumentHandler    a picture of the registry's own classes (JPEG
//                              2000), decoded once at open and kept
//   TWICDocumentHandler        every picture Qt's image readers decode; each
//                              rendering reads its frame anew at the target
//                              size
//   TComicBookDocumentHandler  comic books: each picture entry a page,
//                              extracted into the archive helper's private
//                              folder and decoded as the previous kind does
//
// Pages are rendered on the worker at the size the view asks for and turned
// by the page's rotation; where the file carries a small embedded picture (a
// JPEG's EXIF thumbnail, a TIFF's reduced-resolution image) a first pass
// shows it at once and the same task then makes the full rendering.
//
// A document's pictures are touched only under its own document lock: the
// worker's renderings and the window thread's DrawScaled both take it. A
// load that fails for any reason, an exception of a picture class included,
// ends its open task with Failed set, a code in Error and the reason in
// ErrorText; the document
// then has no pages. A page whose declared size passes the pixel budget
// fails its rendering with a message before anything is allocated.

#include "reader/framework/DocPage.h"
#include "reader/framework/DocumentRenderHandler.h"

#include <QImage>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tessivo::imaging {
class TTiffImage;
class TCBRCBZImage;
} // namespace tessivo::imaging

namespace tessivo::reader {

class TTIFDocumentHandler;

// A page's work item: its open (tkOpen) or a rendering in one or two passes.
class TTIFTask : public TWorkTask {
public:
    using TWorkTask::TWorkTask;
    bool Run(TDocumentRenderHandler& handler) override;

    // The next run renders the embedded preview first (when there is one).
    bool PreviewPass = false;
    // The rendering made, already turned by Rotation.
    QImage Image;
    // A page whose size was not known: the size its picture turned out to
    // have (window thread applies it).
    QSize FrameSize;
};

class TTIFDocPage : public TDocPage {
public:
    TTIFDocPage(TTIFDocumentHandler& handler, int index, int width, int height);
    ~TTIFDocPage() override;

    // The kept rendering turned to the page's effective rotation and
    // stretched into rect; without one a placeholder (white for the first
    // page, a checkerboard for the others). Then asks for a rendering of
    // rect's size. pending: 0 full rendering, 1 preview, 2 nothing kept.
    void Draw(QPainter& canvas, const QRect& rect, int& pending) override;
    // sourceRect in page pixels, as the page is turned, drawn into the
    // canvas's clip rectangle straight from the picture (scale unused).
    void DrawScaled(QPainter& canvas, const QRectF& sourceRect, double scale) override;
    void ReleaseRendering() override;
    void Click(const QRect&, int, int) override {}
    int HitTest(const QRect&, int, int, Qt::KeyboardModifiers, QString& text, int) override
    {
        text.clear();
        return 0;
    }
    void MouseSelect(const QRect&, int, int, Qt::KeyboardModifiers, TMousePhase, bool& changed) override
    {
        changed = false;
    }
    // 2 without a rendering, 1 while it is the preview, 0 otherwise (and
    // after a failure, which is not asked again at the same size).
    int GetRenderState() override;

    // Window thread only.
    QImage Image;
    QRect ImageRect;        // the rectangle Image was made for; a preview's own size
    int ImageRotation = 0;  // the effective rotation Image was made at
    bool PreviewOnly = false;
    // Width and Height are the first page's until this page is decoded.
    bool SizeUnknown = false;
    QString LastError;      // why the last rendering failed

protected:
    TWorkTaskPtr NewRenderTask(const QRect& rect, int rotation) override;
};

class TTIFDocumentHandler : public TDocumentRenderHandler {
public:
    explicit TTIFDocumentHandler(QObject* notifyWindow);
    ~TTIFDocumentHandler() override;

    // What the document is made of; one per kind.
    virtual const char* KindName() const { return "tiff"; }

    // The document lock: every picture of the document is touched under it.
    std::recursive_mutex& DocumentLock() { return m_documentLock; }

    // Told of every rendering that reaches the window thread, before the page
    // takes it (the probe and the tests).
    std::function<void(const TTIFTask& task)> OnRenderArrived;

    // Handler operations -----------------------------------------------------
    bool GetSearchResultText(int, QString&, QString&) override { return false; }
    bool TakeRenderedTask(const TWorkTaskPtr& task, TTaskList& releaseList, bool& layoutChanged,
                          int& pageIndex) override;
    void ClearSearchResults() override {}
    void Close() override;
    TPDFiumBookmark* GetOutlineRoot() override { return nullptr; }
    int GetPageCount() override;
    IGenericPage* GetPage(int index) override;
    float GetResolution() override { return 0.0f; }
    TPDFiumBookmarkEditHelper* GetBookmarkEditHelper() override { return nullptr; }
    bool LoadFromFile(const QString& fileName, const QString& password, int& pageCount) override;
    // TIFF documents open from a caller's stream, read through TSyncOleStream;
    // the other kinds answer false.
    bool LoadFromStream(const platform::com::ComPtr<IStream>& stream, const QString& password, int& pageCount,
                        std::uint32_t sizeLow, std::uint32_t sizeHigh) override;
    void SelectAll() override {}
    void ClearSelection() override {}
    void CopySelection() override {}
    void GoToDestination(const TPDFLink&, IDocumentView*) override {}
    TWorkTaskPtr NewOpenTask(const TPDFLink* destination) override;

    // Why the last load failed; empty after a good one.
    QString LastError() const { return m_lastError; }
    TTIFDocPage* Page(int index);

    // Worker: the open task's work.
    bool RunOpen(TTIFTask& task);
    // Worker, under the document lock: one pass of a rendering. The preview
    // pass takes the embedded picture when there is one (else it is dropped
    // and the full pass runs at once); the full pass decodes the page's frame
    // at the target size (Rect, turned back by Rotation) and turns it. The
    // page's own size goes into FrameSize; a failure's reason into ErrorText.
    bool RenderFrameToBitmap(TTIFTask& task);
    // Window thread, under the document lock: sourceRect of the turned page
    // straight from the picture into the canvas's clip rectangle, decoding
    // only that part where the reader can (the DrawScaled of every page).
    void DrawFrameScaled(TTIFDocPage& page, QPainter& canvas, const QRectF& sourceRect);
    // Whether the task's work should stop now.
    bool Aborted(const TWorkTask* task) const;

protected:
    // Whether LoadFromStream reads the kind from a stream.
    virtual bool OpensFromStreams() const { return true; }
    // The kinds' parts; every one runs under the document lock.
    // Reads the document; false with m_lastError set.
    virtual bool LoadDocument(const QString& fileName);
    // Makes the pages (the list is empty); false with m_lastError set.
    virtual bool BuildPages();
    // The page's frame decoded at target (not turned), or as much of it as
    // clip (in frame pixels; null for all) covers scaled to target. ownSize
    // gets the frame's own size. False with error.
    virtual bool DecodeFrame(TTIFDocPage& page, const TWorkTask* task, const QRect& clip, const QSize& target,
                             QImage& image, QSize& ownSize, QString& error);
    // The page's embedded preview, not turned; null when there is none.
    virtual QImage DecodePreview(TTIFDocPage& page, const TWorkTask* task);
    // Frees the kind's picture (pages are gone).
    virtual void FreeDocument();
    void AddPage(int width, int height, bool sizeUnknown = false);
    // Keeps the image of a picture class as the document's only picture data
    // for DecodeFrame of the graphic kind.
    bool FrameOfFullImage(const QImage& full, const QRect& clip, const QSize& target, QImage& image,
                          QString& error) const;

    QString m_lastError;
    int m_lastErrorCode = 3;  // the open task's Error for m_lastError
    std::vector<std::unique_ptr<TTIFDocPage>> m_pages;
    std::unique_ptr<imaging::TTiffImage> m_tiff;
    std::shared_ptr<QIODevice> m_device;
    bool m_fromStream = false;

private:
    void freeAll();
    // Reads the TIFF class's page list from device; false with m_lastError.
    bool loadTiff(const std::shared_ptr<QIODevice>& device);
    // Builds the pages of what was read and counts them; false with
    // m_lastError (or when the load was aborted).
    bool finishLoad(int& pageCount);
    std::recursive_mutex m_documentLock;
    std::atomic<int> m_pageCount{0};
    // The rendering the worker runs, whose cancel stops the document's reads.
    std::atomic<const TWorkTask*> m_activeTask{nullptr};
};

class TGraphicDocumentHandler : public TTIFDocumentHandler {
public:
    using TTIFDocumentHandler::TTIFDocumentHandler;
    ~TGraphicDocumentHandler() override;
    const char* KindName() const override { return "jpeg2000"; }

protected:
    bool OpensFromStreams() const override { return false; }
    bool LoadDocument(const QString& fileName) override;
    bool BuildPages() override;
    bool DecodeFrame(TTIFDocPage& page, const TWorkTask* task, const QRect& clip, const QSize& target, QImage& image,
                     QSize& ownSize, QString& error) override;
    QImage DecodePreview(TTIFDocPage&, const TWorkTask*) override { return {}; }
    void FreeDocument() override;

private:
    QImage m_picture;
};

class TWICDocumentHandler : public TTIFDocumentHandler {
public:
    using TTIFDocumentHandler::TTIFDocumentHandler;
    ~TWICDocumentHandler() override;
    const char* KindName() const override { return "picture"; }

protected:
    bool OpensFromStreams() const override { return false; }
    bool LoadDocument(const QString& fileName) override;
    bool BuildPages() override;
    bool DecodeFrame(TTIFDocPage& page, const TWorkTask* task, const QRect& clip, const QSize& target, QImage& image,
                     QSize& ownSize, QString& error) override;
    QImage DecodePreview(TTIFDocPage& page, const TWorkTask* task) override;
    void FreeDocument() override;
    // The file that holds the page's picture and the frame of it; false with
    // error when it cannot be had.
    virtual bool FrameFile(TTIFDocPage& page, QString& file, int& frame, QString& error);

    QString m_pictureFile;
};

class TComicBookDocumentHandler : public TWICDocumentHandler {
public:
    explicit TComicBookDocumentHandler(QObject* notifyWindow);
    ~TComicBookDocumentHandler() override;
    const char* KindName() const override { return "comic"; }
    quint8 CanEnlarge() override { return 2; }

protected:
    bool LoadDocument(const QString& fileName) override;
    bool BuildPages() override;
    bool FrameFile(TTIFDocPage& page, QString& file, int& frame, QString& error) override;
    void FreeDocument() override;

private:
    std::unique_ptr<imaging::TCBRCBZImage> m_book;
};

// Registers the four kinds with the reader's handler factories ("tiff",
// "jpeg2000", "picture", "comic"). Safe to call more than once.
void RegisterPictureDocumentHandlers();

// The rendering of an image made for the unturned page, turned by degrees
// (0, 90, 180 or 270, clockwise).
QImage TurnImage(const QImage& image, int degrees);

} // namespace tessivo::reader
