/*
 * Opens PDF documents from a file or a stream through PDFium, draws their pages, answers mouse and
 * selection questions, and saves copies and images. Work travels in TPDFiumTask objects: Run
 * renders, reads text, opens or frees, TakeRenderedTask then moves the results into the page, and
 * whatever they replace is handed back as release tasks. The window side and the worker share the
 * engine through one PdfiumLock, which the same thread may take again while holding it. Engine
 * objects depend on each other, so bitmaps, text pages and page handles go before the document,
 * and the document before the file or stream it reads from.
 */
#include "reader/pdf/PdfDocumentHandler.h"

#include "core/files/FileUtils.h"
#include "core/graphics/GraphicsUtils.h"
#include "core/files/SafeOutput.h"
#include "core/text/Encodings.h"
#include "pdf/reader/parser/PdfTypes.h"
#include "reader/framework/ReaderDocuments.h"
#include "reader/pdf/PdfDestination.h"
#include "reader/pdf/PdfSaveAs.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QPainter>
#include <QScreen>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace tessivo::reader {

namespace {

using EngineGuard = std::lock_guard<imaging::PdfiumLockType>;
using imaging::Pdfium;

// Counts engine bitmaps that exist: render adds one, freeRendering takes one off. It is atomic
// because both the worker and the window thread free renderings.
std::atomic<int> g_liveBitmaps{0};

void NoteBitmap(int delta) { g_liveBitmaps += delta; }

QString tr(const char* text) { return QCoreApplication::translate("TPDFDocumentHandler", text); }

// Annotations drawn, halftone kept; no LCD text, so a grab shows no
// sub-pixel colour.
constexpr int kRenderFlags = FPDF_ANNOT | FPDF_NO_CATCH | FPDF_RENDER_FORCEHALFTONE;

// The engine gives up a band in progress when asked to pause and draws it
// again on the next call: pausing on a clock would redraw work for nothing,
// so only a rendering nobody wants any more pauses.
FPDF_BOOL pauseCheck(IFSDK_PAUSE* record)
{
    return static_cast<TWorkTask*>(record->user)->Cancelled.load() ? 1 : 0;
}

QString engineErrorText(unsigned long code)
{
    switch (code) {
    case FPDF_ERR_FILE:
        return tr("The file could not be read");
    case FPDF_ERR_FORMAT:
        return tr("The file is not a PDF document or it is damaged");
    case FPDF_ERR_PASSWORD:
        return tr("The document needs a password");
    case FPDF_ERR_SECURITY:
        return tr("The document's security handler is not supported");
    default:
        return tr("The document could not be opened");
    }
}

// Why the engine could not draw the page, with the lock held: its own words
// (time, memory, what stopped the drawing) when it has them.
QString engineRenderError(FPDF_PAGE handle)
{
    // The first call has no buffer and answers the size with its terminator, so a size of 1 is an
    // empty message. The second call must report the same size, otherwise the general text is
    // used. An answer of 5 bytes holding "time" loses its terminator and becomes "Time".
    QByteArray why(int(Pdfium.TPE_GetPageRenderError(handle, nullptr, 0)), '\0');
    if (why.size() > 1
        && Pdfium.TPE_GetPageRenderError(handle, why.data(), static_cast<unsigned long>(why.size()))
               == static_cast<unsigned long>(why.size())) {
        why.chop(1);
        QString text = QString::fromUtf8(why);
        text[0] = text[0].toUpper();
        return text;
    }
    return tr("The page could not be drawn");
}

void freeRendering(TPDFRendering& rendering)
{
    // The image made in render only points into the bitmap's buffer, so it is dropped before that
    // buffer is destroyed.
    rendering.Image = QImage();
    if (rendering.Bitmap) {
        Pdfium.FPDFBitmap_Destroy(rendering.Bitmap);
        rendering.Bitmap = nullptr;
        NoteBitmap(-1);
    }
}

// Frees what a page or a task holds, under the engine lock. A page's handle
// may be loaded by the worker meanwhile: it is looked at under the lock.
void freePageData(TPDFRendering& rendering, FPDF_TEXTPAGE& textPage, FPDF_PAGE& pageHandle, bool handleShared)
{
    // A task owns its fields alone and can skip the lock when it holds nothing. A page passes
    // handleShared, because looking at its handle without the lock could miss one that the worker
    // is just loading.
    if (!handleShared && rendering.Empty() && !textPage && !pageHandle)
        return;
    EngineGuard guard(imaging::PdfiumLock());
    freeRendering(rendering);
    if (textPage)
        Pdfium.FPDFText_ClosePage(std::exchange(textPage, nullptr));
    if (pageHandle)
        Pdfium.FPDF_ClosePage(std::exchange(pageHandle, nullptr));
}

} // namespace

int TPDFDocumentHandler::LiveBitmaps() { return g_liveBitmaps.load(); }

// ---- Block readers -----------------------------------------------------------------------------

bool TLockedStreamReader::Read(std::uint64_t position, unsigned char* buffer, std::uint64_t size)
{
    // Seek and read are two steps on one shared stream position; without the mutex, another reader
    // could move the position between them.
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_stream || position > std::uint64_t(std::numeric_limits<LONGLONG>::max()))
        return false;
    LARGE_INTEGER move{};
    move.QuadPart = LONGLONG(position);
    if (m_stream->Seek(move, STREAM_SEEK_SET, nullptr) != S_OK)
        return false;
    std::uint64_t done = 0;
    while (done < size) {
        // The stream counts in 32 bits, so a request is split into pieces of at most 1 GiB: 2.5
        // GiB takes at least three calls.
        const ULONG chunk = ULONG(std::min<std::uint64_t>(size - done, 1u << 30));
        ULONG read = 0;
        const HRESULT hr = m_stream->Read(buffer + done, chunk, &read);
        // A read of no bytes means the end was reached early. The whole block then fails, so the
        // engine is never told that a partly filled buffer is complete.
        if (FAILED(hr) || read == 0)
            return false;
        done += read;
    }
    return true;
}

// pread takes its own offset and leaves the descriptor's position alone, so no seek and no mutex
// are needed here. A short read continues where it stopped, an interrupted one is repeated, and
// the end of the file before size bytes is a failure.
bool ReadFileBlock(int fileDescriptor, std::uint64_t position, unsigned char* buffer, std::uint64_t size)
{
    // Without a buffer only a request for no bytes succeeds.
    if (!buffer)
        return size == 0;
    if (position > std::uint64_t(std::numeric_limits<off_t>::max()))
        return false;
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fileDescriptor, buffer + done, size_t(size - done), off_t(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::uint64_t(n);
    }
    return true;
}

bool ReadStreamBlock(TLockedStreamReader& stream, std::uint64_t position, unsigned char* buffer, std::uint64_t size)
{
    if (!buffer)
        return size == 0;
    return stream.Read(position, buffer, size);
}

// The engine calls this for the blocks it needs, while loading and later when it parses more of
// the file. The param is the document that openCustom stored in FileAccess. The answer is 1 for a
// fully read block and 0 for a failure.
int DocumentGetBlock(void* param, unsigned long position, unsigned char* buffer, unsigned long size)
{
    auto* document = static_cast<TPDFiumDocument*>(param);
    TPDFDocumentHandler& handler = document->Handler;
    // The load functions clear both flags before they open the document; were either still set,
    // the first read would fail and nothing could be opened.
    if (handler.Closed || handler.AbortLoad)
        return 0;
    // A tab closed while its document loads cancels the open: the load
    // fails at its next read instead of reading the rest of a slow stream.
    if (TWorkTask* loading = handler.LoadingTask.load(); loading && loading->Cancelled)
        return 0;
    return document->ReadBlock(position, buffer, size) ? 1 : 0;
}

// ---- Document ----------------------------------------------------------------------------------

TPDFiumDocument::TPDFiumDocument(TPDFDocumentHandler& handler) : Handler(handler) {}

TPDFiumDocument::~TPDFiumDocument() { Close(); }

// OpenStream sets the reader and OpenFile the descriptor, each after Close has cleared both, so at
// most one source is present. With neither, the read fails.
bool TPDFiumDocument::ReadBlock(std::uint64_t position, unsigned char* buffer, std::uint64_t size)
{
    if (StreamReader)
        return ReadStreamBlock(*StreamReader, position, buffer, size);
    if (FileHandle >= 0)
        return ReadFileBlock(FileHandle, position, buffer, size);
    return false;
}

// The root is made on first request and kept until Close, which drops it before the engine's
// document because its items hold handles of that document. It is null while no document is open.
TPDFiumBookmark* TPDFiumDocument::GetOutlineRoot()
{
    if (!Document)
        return nullptr;
    if (!m_outlineRoot)
        m_outlineRoot = std::make_unique<TPDFiumBookmark>(Document, nullptr, nullptr);
    return m_outlineRoot.get();
}

void TPDFiumDocument::Close()
{
    // The items hold the engine's handles of this document.
    m_outlineRoot.reset();
    // The count falls to 0 before the pages go, since GetPage checks an index against it and then
    // reads Pages.
    PageCount = 0;
    NoPageReason = TPE_NOPAGE_NONE;
    Pages.clear();  // each page frees its rendering and handles
    // The engine's document is closed after its pages and before the reader and the descriptor
    // below, through which DocumentGetBlock serves it.
    if (Document) {
        EngineGuard guard(imaging::PdfiumLock());
        Pdfium.FPDF_CloseDocument(Document);
        Document = nullptr;
    }
    StreamReader.reset();
    if (FileHandle >= 0) {
        ::close(FileHandle);
        FileHandle = -1;
    }
    Length = 0;
}

// Loads the document through the block callback and fills Pages with unloaded pages that know only
// their size. Length and the file or stream must be set before. On failure LastError and
// LastErrorText say why, and Document stays null, so the call can be repeated with another
// password.
bool TPDFiumDocument::openCustom(const QByteArray& password)
{
    FileAccess = FPDF_FILEACCESS{};
    FileAccess.m_FileLen = static_cast<unsigned long>(Length);
    FileAccess.m_GetBlock = &DocumentGetBlock;
    // The engine keeps this pointer for its later reads, so the object must stay at its address
    // for as long as the document is open.
    FileAccess.m_Param = this;
    EngineGuard guard(imaging::PdfiumLock());
    Document = Pdfium.FPDF_LoadCustomDocument(&FileAccess, password.constData());
    // The engine's last error is global and not tied to the document, so it is read directly after
    // the load and under the same lock.
    LastError = Pdfium.FPDF_GetLastError();
    if (!Document) {
        // A failed load without an error code must not look like success to those who read
        // LastError.
        if (LastError == FPDF_ERR_SUCCESS)
            LastError = FPDF_ERR_UNKNOWN;
        LastErrorText = engineErrorText(LastError);
        return false;
    }
    const pdf::TPDFLimits& limits = pdf::DefaultPDFLimits();
    // Negative limits are passed as 0, since the conversion to an unsigned type would turn them
    // into huge ones.
    Pdfium.TPE_SetDocumentLimits(Document, static_cast<unsigned long>(std::max(limits.MaxRenderMilliseconds, 0)),
                                 static_cast<unsigned long long>(std::max<std::int64_t>(limits.MaxRenderMemory, 0)));
    const int count = std::max(Pdfium.FPDF_GetPageCount(Document), 0);
    Pages.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        // Both start at 0, so a page whose size cannot be read still gets its entry and the
        // indexes of later pages do not shift.
        double width = 0, height = 0;
        Pdfium.FPDF_GetPageSizeByIndex(Document, i, &width, &height);
        // Nearest, ties to even (the default rounding mode).
        const auto clamp = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1e6) : 0.0; };
        // Sizes become whole page units: 595.276 gives 595, while the ties 594.5 and 595.5 give
        // 594 and 596. A size that is not finite becomes 0, and one beyond a million is cut to
        // that.
        Pages.push_back(std::make_unique<TPDFDocPage>(Handler, i, int(std::nearbyint(clamp(width))),
                                                      int(std::nearbyint(clamp(height)))));
    }
    NoPageReason = count > 0 ? TPE_NOPAGE_NONE : Pdfium.TPE_GetNoPageReason(Document);
    // The count is published last, when each index below it has its page in Pages.
    PageCount = count;
    return true;
}

// Tries the password as UTF-8 and then in the ANSI code page, the second only after a password
// error. For plain ASCII text both encodings give the same bytes, so the document is not loaded
// twice.
bool TPDFiumDocument::openWithPasswords(const QString& password)
{
    LastErrorText.clear();
    const QByteArray utf8 = password.toUtf8();
    if (openCustom(utf8))
        return true;
    // Older documents keep the password in the ANSI code page.
    if (LastError == FPDF_ERR_PASSWORD && !password.isEmpty()) {
        const QByteArray ansi = WideToCodePageStr(password, kAnsiCodePage);
        if (ansi != utf8 && openCustom(ansi))
            return true;
    }
    return false;
}

bool TPDFiumDocument::OpenFile(const QString& fileName, const QString& password)
{
    Close();
    if (fileName.isEmpty())
        return false;
    int error = 0;
    // The descriptor is stored in FileHandle at once, so the Close of each failure path below
    // closes it. Close leaves LastError and its text alone, and they can still be reported
    // afterwards.
    FileHandle = OpenRegularFileHandle(fileName, QIODevice::ReadOnly, error);
    struct stat st {};
    if (FileHandle < 0 || ::fstat(FileHandle, &st) != 0) {
        LastError = FPDF_ERR_FILE;
        LastErrorText = engineErrorText(LastError);
        Close();
        return false;
    }
    Length = std::uint64_t(st.st_size);
    if (openWithPasswords(password))
        return true;
    Close();
    return false;
}

bool TPDFiumDocument::OpenStream(const platform::com::ComPtr<IStream>& stream, std::uint64_t length,
                                 const QString& password)
{
    Close();
    if (!stream)
        return false;
    // A length of 0 means that the caller does not know it, so the stream is asked. If it cannot
    // tell either, the length stays 0.
    if (length == 0) {
        STATSTG stat{};
        if (stream->Stat(&stat, STATFLAG_NONAME) == S_OK)
            length = stat.cbSize.QuadPart;
    }
    // The engine takes the length as an unsigned long; a length it cannot
    // hold is refused, never cut short.
    if (length > std::numeric_limits<unsigned long>::max()) {
        LastError = FPDF_ERR_FILE;
        LastErrorText = tr("The document is too large to be opened");
        return false;
    }
    StreamReader = std::make_unique<TLockedStreamReader>(stream);
    Length = length;
    if (openWithPasswords(password))
        return true;
    Close();
    return false;
}

// ---- Page ----------------------------------------------------------------------------------------

TPDFDocPage::TPDFDocPage(TPDFDocumentHandler& handler, int index, int width, int height)
    : TDocPage(handler, index, width, height), PdfHandler(handler)
{
}

TPDFDocPage::~TPDFDocPage() { DropRendering(true); }

// Loads the engine's page on first need and keeps the handle for later calls. It takes no lock
// itself, so the engine lock is the caller's to hold. The result is null without a document or
// when the page cannot be loaded; as nothing is stored then, the next call tries again.
FPDF_PAGE TPDFDocPage::LoadedPage()
{
    if (!PageHandle)
        if (TPDFiumDocument* document = PdfHandler.Document(); document && document->Document)
            PageHandle = Pdfium.FPDF_LoadPage(document->Document, Index);
    return PageHandle;
}

// The task carries the rotation as an engine code, which TakeRenderedTask later stores in
// BitmapRotationCode so that Draw can tell how the picture was turned.
TWorkTaskPtr TPDFDocPage::NewRenderTask(const QRect&, int rotation)
{
    auto task = std::make_shared<TPDFiumTask>(tkRender, &Handler);
    task->RotationCode = RotationToCode(NormalizeRotation(rotation));
    // A page in the selection reads its text with the rendering, as its
    // highlight needs it at once. Any other page has it read after its first
    // rendering is shown (the hit test, which runs on every mouse move, never
    // loads text itself): a page of many objects takes as long again to read
    // its text as to draw.
    task->LoadText = TextPage == nullptr && IsPageSelected();
    return task;
}

void DrawCheckerboard(QPainter& canvas, const QRect& rect)
{
    canvas.fillRect(rect, Qt::white);
    // Ten cells span the width, but none is smaller than 3 pixels: a width of 200 gives cells of
    // 20, a width of 20 gives 3. Odd rows start one cell further right, which makes the pattern.
    const int cell = std::max(3, rect.width() / 10);
    const QColor grey(239, 239, 239);
    canvas.save();
    canvas.setClipRect(rect, Qt::IntersectClip);
    for (int row = 0; rect.top() + row * cell <= rect.bottom(); ++row)
        for (int column = row % 2; rect.left() + column * cell <= rect.right(); column += 2)
            canvas.fillRect(QRect(rect.left() + column * cell, rect.top() + row * cell, cell, cell), grey);
    canvas.restore();
}

// Paints what the page has now and then asks for a rendering that fits rect. pending is 0 when a
// picture exists, even one of another zoom or rotation, and 2 when only a placeholder was drawn.
void TPDFDocPage::Draw(QPainter& canvas, const QRect& rect, int& pending)
{
    if (!Rendering.Empty()) {
        pending = 0;
        if (!canvas.hasClipping() || canvas.clipBoundingRect().intersects(rect)) {
            const int code = RotationToCode(EffectiveRotation());
            // The turn still missing from the picture: shown at 90 and rendered at -90, the
            // difference is 90 + 90 = 180.
            const int turn = NormalizeRotation(CodeToRotation(code) - CodeToRotation(BitmapRotationCode));
            if (turn == 0) {
                // A rendering made for another zoom is stretched until the
                // sharp one arrives.
                canvas.drawImage(rect, Rendering.Image);
            } else {
                // Made at another rotation: turned about rect's centre so that
                // it fills rect, sides exchanged for a quarter turn.
                const bool quarter = turn == 90 || turn == 270;
                // The canvas is turned before the picture is drawn, so for a quarter turn the
                // picture needs the sides as they are before it: a rect of 600 x 800 is filled by
                // drawing 800 x 600 and turning that.
                const QSize drawn = quarter ? rect.size().transposed() : rect.size();
                canvas.save();
                canvas.translate(QRectF(rect).center());
                canvas.rotate(turn);
                canvas.drawImage(QRectF(-drawn.width() / 2.0, -drawn.height() / 2.0, drawn.width(), drawn.height()),
                                 Rendering.Image);
                canvas.restore();
            }
            drawHighlights(canvas, rect);
        }
        TouchRendering();
    } else {
        pending = 2;
        if (Index == 0)
            canvas.fillRect(rect, Qt::white);
        else
            DrawCheckerboard(canvas, rect);
    }
    RequestRendering(rect);
}

// Draws the part of the page that begins at sourceRect's corner, at the given scale, straight onto
// the canvas and without the kept rendering. The clip, or the whole device without one, is painted
// white first, so each early return leaves a white area.
void TPDFDocPage::DrawScaled(QPainter& canvas, const QRectF& sourceRect, double scale)
{
    const QRect clip = canvas.hasClipping() ? canvas.clipBoundingRect().toAlignedRect()
                                            : QRect(QPoint(0, 0), canvas.device() ? QSize(canvas.device()->width(),
                                                                                         canvas.device()->height())
                                                                                  : QSize());
    canvas.fillRect(clip, Qt::white);
    // Snapshots and the magnifier draw on every paint: they never wait for
    // the worker, the next paint tries again.
    if (clip.isEmpty() || !std::isfinite(scale) || scale <= 0 || !imaging::PdfiumLock().try_lock())
        return;
    std::lock_guard<imaging::PdfiumLockType> guard(imaging::PdfiumLock(), std::adopt_lock);
    FPDF_PAGE handle = LoadedPage();
    if (!handle)
        return;
    // The origin is rounded from the middle of sourceRect instead of its corner. With scale 1.5,
    // left 1 and width 3, hw is 1 and x0 is lround(3.0) - lround(1.5) = 3 - 2 = 1, where rounding
    // the corner alone would give 2.
    const int hw = int(sourceRect.width()) / 2, hh = int(sourceRect.height()) / 2;
    const long x0 = std::lround(scale * (sourceRect.left() + hw)) - std::lround(scale * hw);
    const long y0 = std::lround(scale * (sourceRect.top() + hh)) - std::lround(scale * hh);
    const double fullWidth = scale * GetWidth(), fullHeight = scale * GetHeight();
    // The test is written as a negation so that a size that is no number is refused too. The
    // second limit allows 2^28 pixels, which at 4 bytes each is 1 GiB.
    if (!(fullWidth < 1e7 && fullHeight < 1e7) || qint64(clip.width()) * clip.height() > (qint64(1) << 28))
        return;
    // The engine draws into an image of the clip's size; the page's origin
    // is moved by the clip's corner.
    QImage image(clip.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    // The engine draws directly into the image's own memory. Destroying the bitmap below therefore
    // frees only its wrapper, and the image can still be drawn; the image must exist until then.
    FPDF_BITMAP bitmap = Pdfium.FPDFBitmap_CreateEx(image.width(), image.height(), FPDFBitmap_BGRx, image.bits(),
                                                   int(image.bytesPerLine()));
    if (!bitmap)
        return;
    Pdfium.FPDF_RenderPageBitmap(bitmap, handle, int(-x0 - clip.left()), int(-y0 - clip.top()),
                                 int(std::lround(fullWidth)), int(std::lround(fullHeight)),
                                 RotationToCode(EffectiveRotation()), FPDF_ANNOT | FPDF_LCD_TEXT | FPDF_NO_CATCH);
    Pdfium.FPDFBitmap_Destroy(bitmap);
    canvas.drawImage(clip.topLeft(), image);
}

// x and y are page coordinates as pointToPage gives them. The link is turned into an action of its
// own under the lock, so the result can be used after the lock is released. Type 0 tells the
// caller that there is nothing to follow.
TPDFiumAction TPDFDocPage::GetLinkAction(double x, double y)
{
    EngineGuard guard(imaging::PdfiumLock());
    TPDFiumDocument* document = PdfHandler.Document();
    FPDF_PAGE handle = LoadedPage();
    if (!document || !handle)
        return {};
    return TPDFiumAction::FromLink(document->Document, document->PageCount,
                                   Pdfium.FPDFLink_GetLinkAtPoint(handle, x, y));
}

namespace {

// The caller holds the engine lock. Size, depth and colour space are filled only for an image
// whose metadata can be read, so a Width of 0 marks one without. A form is described with all the
// objects inside it, by recursion.
TPDFPageObject describeObject(FPDF_PAGE page, FPDF_PAGEOBJECT object)
{
    TPDFPageObject info;
    info.Type = Pdfium.FPDFPageObj_GetType(object);
    info.HasBounds = Pdfium.FPDFPageObj_GetBounds(object, &info.Left, &info.Bottom, &info.Right, &info.Top) != 0;
    FPDF_IMAGEOBJ_METADATA metadata{};
    if (info.Type == FPDF_PAGEOBJ_IMAGE && Pdfium.FPDFImageObj_GetImageMetadata(object, page, &metadata)) {
        info.Width = metadata.width;
        info.Height = metadata.height;
        info.BitsPerPixel = metadata.bits_per_pixel;
        info.ColorSpace = metadata.colorspace;
    }
    if (info.Type == FPDF_PAGEOBJ_FORM) {
        const int count = Pdfium.FPDFFormObj_CountObjects(object);
        info.Children.reserve(size_t(std::max(count, 0)));
        for (int i = 0; i < count; ++i)
            info.Children.push_back(
                describeObject(page, Pdfium.FPDFFormObj_GetObject(object, static_cast<unsigned long>(i))));
    }
    return info;
}

} // namespace

bool TPDFDocPage::GetObjects(std::vector<TPDFPageObject>& objects)
{
    objects.clear();
    EngineGuard guard(imaging::PdfiumLock());
    FPDF_PAGE handle = LoadedPage();
    // -1 stands for a page that could not be loaded, which is a failure; a page without objects
    // succeeds with an empty list.
    const int count = handle ? Pdfium.FPDFPage_CountObjects(handle) : -1;
    if (count < 0)
        return false;
    objects.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        objects.push_back(describeObject(handle, Pdfium.FPDFPage_GetObject(handle, i)));
    return true;
}

// Finds the topmost object of the given type under the point and gives its index among the page's
// own objects, which is the index SaveImageObject takes. Objects inside a form are not searched,
// and a point exactly on an edge counts as outside.
bool TPDFDocPage::FindImageObjectAt(const QRect& pageRect, int x, int y, int type, int& objectIndex)
{
    objectIndex = -1;
    double pageX = 0, pageY = 0;
    if (!pointToPage(pageRect, x, y, pageX, pageY))
        return false;
    EngineGuard guard(imaging::PdfiumLock());
    // The last drawn is on top.
    for (int i = Pdfium.FPDFPage_CountObjects(PageHandle) - 1; i >= 0; --i) {
        FPDF_PAGEOBJECT object = Pdfium.FPDFPage_GetObject(PageHandle, i);
        float left = 0, bottom = 0, right = 0, top = 0;
        if (Pdfium.FPDFPageObj_GetType(object) == type &&
            Pdfium.FPDFPageObj_GetBounds(object, &left, &bottom, &right, &top) && left < pageX && pageX < right &&
            bottom < pageY && pageY < top) {
            objectIndex = i;
            return true;
        }
    }
    return false;
}

// Converts a window point to page coordinates for the rotation on show. It fails while a rendering
// is pending and does not load the page: before the first rendering there is usually no handle, so
// clicks and hit tests find nothing.
bool TPDFDocPage::pointToPage(const QRect& pageRect, int x, int y, double& pageX, double& pageY)
{
    if (PendingTask || pageRect.isEmpty())
        return false;
    EngineGuard guard(imaging::PdfiumLock());
    return PageHandle &&
           Pdfium.FPDF_DeviceToPage(PageHandle, pageRect.left(), pageRect.top(), pageRect.width(), pageRect.height(),
                                    RotationToCode(EffectiveRotation()), x, y, &pageX, &pageY);
}

void TPDFDocPage::Click(const QRect& pageRect, int x, int y)
{
    double pageX = 0, pageY = 0;
    if (!pointToPage(pageRect, x, y, pageX, pageY))
        return;
    TLinkChain chain;
    {
        // The link belongs to the loaded page, so it is looked up and its whole chain copied under
        // one lock. The notification is posted after the lock is released.
        EngineGuard guard(imaging::PdfiumLock());
        TPDFiumDocument* document = PdfHandler.Document();
        FPDF_PAGE handle = LoadedPage();
        if (!document || !handle)
            return;
        chain = ReadLinkChain(document->Document, Pdfium.FPDFLink_GetLinkAtPoint(handle, pageX, pageY));
    }
    // The form follows the chain, read now while the page is loaded.
    if (chain.Links.empty() && chain.Warning.isEmpty())
        return;
    PdfHandler.PostNotify(3, QVariant::fromValue(chain));
}

// Returns 1 for a link, 2 for text and 0 for neither; text is set only for a link. In flags, 2
// asks for links and 4 for text. Links come first, and holding Alt skips them so that the text of
// a link can be reached.
int TPDFDocPage::HitTest(const QRect& pageRect, int x, int y, Qt::KeyboardModifiers shift, QString& text, int flags)
{
    text.clear();
    double pageX = 0, pageY = 0;
    if (!pointToPage(pageRect, x, y, pageX, pageY))
        return 0;
    if ((flags & 2) && !(shift & Qt::AltModifier)) {
        const TPDFiumAction action = GetLinkAction(pageX, pageY);
        if (action.Type != 0) {
            text = GetLinkHintText(action, PdfHandler.GetPageCount());
            return 1;
        }
    }
    // Runs on every mouse move: the text test never waits for the worker,
    // and uses the text page the worker read with the rendering.
    if ((flags & 4) && TextPage && imaging::PdfiumLock().try_lock()) {
        std::lock_guard<imaging::PdfiumLockType> guard(imaging::PdfiumLock(), std::adopt_lock);
        // The tolerance of 5 page units each way lets a point just beside a character count as
        // text.
        if (Pdfium.FPDFText_GetCharIndexAtPos(TextPage, pageX, pageY, 5.0, 5.0) >= 0)
            return 2;
    }
    return 0;
}

// With wait the call blocks until the engine is free; without it a busy engine gives false at
// once. Either way the lock is held when the guard adopts it, and a thread that already holds it
// may call this too.
bool TPDFDocPage::LoadTextPage(bool wait)
{
    if (TextPage)
        return true;
    if (wait) {
        imaging::PdfiumLock().lock();
    } else if (!imaging::PdfiumLock().try_lock()) {
        return false;
    }
    EngineGuard guard(imaging::PdfiumLock(), std::adopt_lock);
    if (FPDF_PAGE handle = LoadedPage())
        TextPage = Pdfium.FPDFText_LoadPage(handle);
    return TextPage != nullptr;
}

// The caller holds the engine lock and has loaded the text page. A count of -1 means up to the end
// of the page, as SelectedRange gives it. The rectangles are in target's coordinates, one for each
// piece of text the engine groups together.
std::vector<QRect> TPDFDocPage::charRangeRects(int first, int count, const QRect& target)
{
    std::vector<QRect> rects;
    if (!TextPage || !PageHandle || first < 0 || count == 0 || target.isEmpty())
        return rects;
    const int code = RotationToCode(EffectiveRotation());
    // FPDFText_GetRect answers from the result of the latest count on this text page, so the count
    // and the loop must stay under one lock.
    const int n = Pdfium.FPDFText_CountRects(TextPage, first, count);
    rects.reserve(size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        double left = 0, top = 0, right = 0, bottom = 0;
        TRect r;
        if (Pdfium.FPDFText_GetRect(TextPage, i, &left, &top, &right, &bottom) &&
            Pdfium.FPDF_PageToDevice(PageHandle, target.left(), target.top(), target.width(), target.height(),
                                     code, left, top, &r.Left, &r.Top) &&
            Pdfium.FPDF_PageToDevice(PageHandle, target.left(), target.top(), target.width(), target.height(),
                                     code, right, bottom, &r.Right, &r.Bottom))
            rects.push_back(NormalizeRect(r).toQRect());
    }
    return rects;
}

QRect TPDFDocPage::GetCharRangeBounds(int first, int count)
{
    // The page as shown: a turned page's sides are exchanged, so that the
    // bounds match the page view's own page units.
    EngineGuard guard(imaging::PdfiumLock());
    QRect bounds;
    if (LoadTextPage(true))
        for (const QRect& r : charRangeRects(first, count, QRect(0, 0, GetWidth(), GetHeight())))
            bounds |= r;
    return bounds;
}

QRect TPDFDocPage::GetSearchResultBounds()
{
    const TPDFSearchResult& result = PdfHandler.CurrentSearchResult;
    if (result.PageIndex != Index || result.CharCount <= 0)
        return {};
    return GetCharRangeBounds(result.CharIndex, result.CharCount);
}

// Gives the selection from front to back whichever way it was dragged: from page 5, character 10
// back to page 3, character 2 becomes 3/2 to 5/10. A negative page means that an end is not set,
// and the values then stay as they are.
void TTextSelection::Ordered(int& first, int& last, int& firstChar, int& lastChar) const
{
    first = StartPage;
    last = EndPage;
    firstChar = StartChar;
    lastChar = EndChar;
    if (first < 0 || last < 0)
        return;
    if (last < first) {
        std::swap(first, last);
        std::swap(firstChar, lastChar);
    } else if (first == last && lastChar < firstChar) {
        std::swap(firstChar, lastChar);
    }
}

bool TPDFDocPage::IsPageSelected() const
{
    int first = 0, last = 0, firstChar = 0, lastChar = 0;
    PdfHandler.Selection.Ordered(first, last, firstChar, lastChar);
    return PdfHandler.Selection.Active && first >= 0 && first <= Index && Index <= last;
}

// Gives this page's share of the selection. For 3/2 to 5/10, page 3 gets first 2 and count -1,
// page 4 gets 0 and -1, and page 5 gets 0 and 11. The last character is included, hence the + 1.
bool TPDFDocPage::SelectedRange(int& first, int& count) const
{
    if (!IsPageSelected())
        return false;
    int firstPage = 0, lastPage = 0, firstChar = 0, lastChar = 0;
    PdfHandler.Selection.Ordered(firstPage, lastPage, firstChar, lastChar);
    first = Index == firstPage ? std::max(firstChar, 0) : 0;
    if (Index != lastPage) {
        count = -1;
        return true;
    }
    count = lastChar + 1 - first;
    // An end before the first character of this page leaves nothing to mark.
    return count > 0;
}

void TPDFDocPage::drawHighlights(QPainter& canvas, const QRect& rect)
{
    int selectionFirst = 0, selectionCount = 0;
    const bool selected = SelectedRange(selectionFirst, selectionCount);
    const TPDFSearchResult& result = PdfHandler.CurrentSearchResult;
    const bool searched = result.PageIndex == Index && result.CharCount > 0;
    const TReadAloudState& reading = PdfHandler.ReadAloud;
    const bool spoken = reading.ReadingPage == Index && reading.WordLength > 0;
    // Most paints have nothing to mark and leave here, before the engine lock is taken.
    if (!selected && !searched && !spoken)
        return;
    // Highlights need the page's text and wait for the engine for it.
    EngineGuard guard(imaging::PdfiumLock());
    if (!LoadTextPage(true))
        return;
    const QColor highlight = QGuiApplication::palette().color(QPalette::Highlight);
    const TColor palette = MakeRGBColor(quint8(highlight.red()), quint8(highlight.green()), quint8(highlight.blue()));
    const TColor orange = MakeRGBColor(255, 165, 0);
    // The selection is painted at the text's own rectangles; a search result and the spoken word
    // are widened by 2 pixels on each side and so stand out where they overlap it.
    const auto paint = [&](int first, int count, TColor color, int inflate) {
        for (const QRect& r : charRangeRects(first, count, rect))
            DrawTranslucentRect(canvas, TRect::fromQRect(r.adjusted(-inflate, -inflate, inflate, inflate)), color,
                                128);
    };
    if (selected)
        paint(selectionFirst, selectionCount, palette, 0);
    if (searched)
        paint(result.CharIndex, result.CharCount, orange, 2);
    if (spoken)
        paint(reading.WordPosition, reading.WordLength, palette, 2);
}

// Marks the task and forgets it. If it is already running, its text page still arrives in
// TakeRenderedTask, which sees the flag and passes it on to be freed.
void TPDFDocPage::cancelTextTask()
{
    if (PendingTextTask) {
        PendingTextTask->Cancelled = true;
        PendingTextTask.reset();
    }
}

// Gives up the page's picture and text to save memory; the page stays usable and is rendered again
// when drawn. DropRendering is the variant that frees in the calling thread.
void TPDFDocPage::ReleaseRendering()
{
    CancelPendingTask();
    cancelTextTask();
    // A text page read for a search result's bounds goes too.
    if (Rendering.Empty() && !TextPage)
        return;
    // The worker frees the pixels, the text page and the page handle: the
    // window thread never waits for the engine lock here.
    auto task = std::make_shared<TPDFiumTask>(tkReleasePage, &Handler);
    task->Rendering = std::move(Rendering);
    // The page is reset explicitly after the move, so that the task alone holds the bitmap and it
    // is destroyed once.
    Rendering = TPDFRendering();
    task->TextPage = std::exchange(TextPage, nullptr);
    // The handle goes too unless the worker is inside the engine, which may
    // be drawing this page with it; it is then kept until the page closes.
    if (imaging::PdfiumLock().try_lock()) {
        task->PageHandle = std::exchange(PageHandle, nullptr);
        imaging::PdfiumLock().unlock();
    }
    BitmapRect = QRect();
    DiscardRendering();
    Handler.QueueTask(task);
}

// Without freeNow only the pending tasks are cancelled and the picture stays. With it everything
// is freed before the call returns, waiting for the engine if needed, as the destructor requires.
void TPDFDocPage::DropRendering(bool freeNow)
{
    CancelPendingTask();
    cancelTextTask();
    if (!freeNow)
        return;
    freePageData(Rendering, TextPage, PageHandle, true);
    BitmapRect = QRect();
    DiscardRendering();
}

// ---- Tasks ---------------------------------------------------------------------------------------

TPDFiumTask::~TPDFiumTask() { FreeData(); }

// May run more than once on a task, from Run, DisposeTask and the destructor: each handle is set
// to null as it is freed, and an empty task returns without the lock.
void TPDFiumTask::FreeData() { freePageData(Rendering, TextPage, PageHandle, false); }

// Draws the page into a new engine bitmap and wraps it as an image. On failure nothing is left in
// Rendering; ErrorText says why, except after a cancellation, which sets none.
bool TPDFiumTask::render(TPDFDocumentHandler&)
{
    auto* page = static_cast<TPDFDocPage*>(Page);
    const int width = Rect.width(), height = Rect.height();
    if (!page) {
        ErrorText = tr("There is no page to draw");
        return false;
    }
    // 4 bytes a pixel, addressed with int strides.
    if (width <= 0 || height <= 0 || qint64(width) * 4 > std::numeric_limits<int>::max() ||
        qint64(width) * height * 4 > (qint64(1) << 31)) {
        ErrorText = tr("The page cannot be drawn at %1 x %2 pixels").arg(width).arg(height);
        return false;
    }
    EngineGuard guard(imaging::PdfiumLock());
    // The wait for the lock may have been long, and the task may have been cancelled meanwhile.
    if (Cancelled)
        return false;
    FPDF_PAGE handle = page->LoadedPage();
    if (!handle) {
        ErrorText = tr("The page cannot be read");
        return false;
    }
    const bool alpha = Pdfium.FPDFPage_HasTransparency(handle) != 0;
    FPDF_BITMAP bitmap = Pdfium.FPDFBitmap_Create(width, height, alpha ? 1 : 0);
    if (!bitmap) {
        ErrorText = tr("No memory for a picture of %1 x %2 pixels").arg(width).arg(height);
        return false;
    }
    NoteBitmap(1);
    // Stored in the task as soon as it exists, so each later exit, and the task's destructor too,
    // can free it.
    Rendering.Bitmap = bitmap;
    Pdfium.FPDFBitmap_FillRect(bitmap, 0, 0, width, height, 0xFFFFFFFF);
    IFSDK_PAUSE pause{};
    pause.version = 1;
    pause.NeedToPauseNow = &pauseCheck;
    // Cast first, because pauseCheck turns the void pointer back into a TWorkTask; a pointer must
    // come out of void as the type it went in with.
    pause.user = static_cast<TWorkTask*>(this);
    int status = Pdfium.FPDF_RenderPageBitmap_Start(bitmap, handle, 0, 0, width, height, RotationCode, kRenderFlags,
                                                    &pause);
    while (status == FPDF_RENDER_TOBECONTINUED && !Cancelled)
        status = Pdfium.FPDF_RenderPage_Continue(handle, &pause);
    // The engine is asked for its reason while the rendering is still open, before the close
    // below.
    if (!Cancelled && status != FPDF_RENDER_DONE)
        ErrorText = engineRenderError(handle);
    Pdfium.FPDF_RenderPage_Close(handle);
    // A picture that was finished just as the task was cancelled is thrown away as well.
    if (Cancelled || status != FPDF_RENDER_DONE) {
        freeRendering(Rendering);
        return false;
    }
    // The page is drawn over opaque white: its pixels are opaque, so they
    // read the same premultiplied or not.
    Rendering.Image = QImage(static_cast<uchar*>(Pdfium.FPDFBitmap_GetBuffer(bitmap)), width, height,
                             Pdfium.FPDFBitmap_GetStride(bitmap),
                             alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    // The page is loaded and the lock is held, so the text is read in the same go. If that fails,
    // the rendering still counts as done.
    if (LoadText)
        TextPage = Pdfium.FPDFText_LoadPage(handle);
    return true;
}

bool TPDFiumTask::loadText()
{
    auto* page = static_cast<TPDFDocPage*>(Page);
    FPDF_PAGE handle = page ? page->LoadedPage() : nullptr;
    if (!handle)
        return false;
    TextPage = Pdfium.FPDFText_LoadPage(handle);
    return TextPage != nullptr;
}

// Runs the task in the worker. For an opening, true means only that the attempt was made: whether
// it succeeded is told by the handler's Loaded and by Error and ErrorText. A cancelled opening
// returns false and leaves the current document alone.
bool TPDFiumTask::Run(TDocumentRenderHandler& handler)
{
    auto& pdf = static_cast<TPDFDocumentHandler&>(handler);
    switch (Kind) {
    case tkRender:
        return !Cancelled && render(pdf);
    case tkReleasePage:
    case tkReleaseBitmap:
        FreeData();
        return true;
    case tkLoadOutline:
        // There is nothing to do in the worker; the task's result only tells whether it is still
        // wanted.
        return !Cancelled;
    case tkLoadText:
        return !Cancelled && loadText();
    case tkOpen: {
        if (Cancelled)
            return false;
        // Clears LoadingTask however this case is left, so DocumentGetBlock never looks at a task
        // that is gone.
        struct Loading {
            TPDFDocumentHandler& handler;
            ~Loading() { handler.LoadingTask = nullptr; }
        } loading{pdf};
        // Set before the load begins, since DocumentGetBlock looks here to see whether the opening
        // was cancelled.
        pdf.LoadingTask = this;
        pdf.Close();
        pdf.Notify(1);
        int count = 0;
        if (Stream)
            pdf.LoadFromStream(Stream, Password, count, StreamSizeLow, StreamSizeHigh);
        else if (!FileName.isEmpty())
            pdf.LoadFromFile(FileName, Password, count);
        // Without a document object the engine library itself failed to load, and Init has kept
        // the reason.
        if (TPDFiumDocument* document = pdf.Document()) {
            Error = int(document->LastError);
            ErrorText = pdf.Loaded ? QString() : document->LastErrorText;
        } else {
            Error = FPDF_ERR_UNKNOWN;
            ErrorText = pdf.EngineError();
        }
        return true;
    }
    }
    return false;
}

// ---- Handler -------------------------------------------------------------------------------------

TPDFDocumentHandler::TPDFDocumentHandler(QObject* notifyWindow) : TDocumentRenderHandler(notifyWindow) {}

TPDFDocumentHandler::~TPDFDocumentHandler()
{
    StopSearch();
    // Set before the worker is stopped, so that a load still running there gets no more blocks
    // from DocumentGetBlock. The document is closed after the worker has stopped using it.
    AbortLoad = true;
    StopWorker();
    Close();
    m_document.reset();
}

void TPDFDocumentHandler::Init()
{
    SearchCapable = true;
    Closed = true;
    QString error;
    // Called with true, a failure is only reported by the result; the second call, with false,
    // throws the error whose message is shown. m_document then stays null, which the other methods
    // check for.
    if (!imaging::EnsurePdfiumLoaded(true)) {
        // The engine's own words when it can be asked for them.
        try {
            imaging::EnsurePdfiumLoaded(false);
        } catch (const imaging::PdfiumError& e) {
            error = e.message();
        }
        m_engineError = error.isEmpty() ? tr("The PDF engine could not be loaded") : error;
        return;
    }
    m_document = std::make_unique<TPDFiumDocument>(*this);
}

int TPDFDocumentHandler::GetPageCount() { return m_document ? m_document->PageCount.load() : 0; }

QString TPDFDocumentHandler::NoPageReason()
{
    // A reason is given only for a document that was opened and has no pages; in any other state
    // the text is empty.
    if (!m_document || !Loaded || m_document->PageCount > 0)
        return QString();
    switch (m_document->NoPageReason.load()) {
    case TPE_NOPAGE_CATALOG:
        return tr("The document's catalog cannot be read.");
    case TPE_NOPAGE_TREE:
        return tr("The document's catalog names no page tree.");
    case TPE_NOPAGE_KIDS:
        return tr("The document's page tree has no list of pages.");
    case TPE_NOPAGE_EMPTY:
        return tr("The document's page tree lists no page.");
    default:
        return tr("No entry of the document's page tree leads to a page that can be read.");
    }
}

// The page stays owned by the document and the pointer ends with Close. An index out of range
// gives null.
IGenericPage* TPDFDocumentHandler::GetPage(int index)
{
    if (!m_document || index < 0 || index >= m_document->PageCount)
        return nullptr;
    return m_document->Pages[size_t(index)].get();
}

TWorkTaskPtr TPDFDocumentHandler::NewOpenTask(const TPDFLink* destination)
{
    auto task = std::make_shared<TPDFiumTask>(tkOpen, this);
    // The destination is copied into the task, as it is needed only in OpenFinished, when the
    // caller's link may be gone.
    if (destination)
        task->Link = *destination;
    return task;
}

void TPDFDocumentHandler::DisposeTask(const TWorkTaskPtr& task)
{
    static_cast<TPDFiumTask&>(*task).FreeData();
}

// Takes what the worker made for a page. It returns true, with pageIndex set, when a rendering was
// accepted or has failed, and false when there is nothing new to show. Engine objects that are no
// longer needed are not freed here but appended to releaseList as tasks.
bool TPDFDocumentHandler::TakeRenderedTask(const TWorkTaskPtr& task, TTaskList& releaseList, bool&, int& pageIndex)
{
    auto& pdfTask = static_cast<TPDFiumTask&>(*task);
    auto* page = static_cast<TPDFDocPage*>(task->Page);
    if (!page)
        return false;
    if (task->Kind == tkLoadText) {
        // Compared first, because a cancelled task may arrive after the page has queued a newer
        // one, which must stay registered.
        if (page->PendingTextTask == task)
            page->PendingTextTask.reset();
        // Kept only by a page that still shows its rendering and has no text
        // yet; otherwise the worker frees it.
        if (!task->Cancelled && !page->TextPage && !page->Rendering.Empty()) {
            page->TextPage = std::exchange(pdfTask.TextPage, nullptr);
        } else if (pdfTask.TextPage) {
            auto release = std::make_shared<TPDFiumTask>(tkReleaseBitmap, this);
            release->TextPage = std::exchange(pdfTask.TextPage, nullptr);
            releaseList.push_back(release);
        }
        return false;
    }
    const TDocPage::TRenderOutcome outcome = page->AcceptRenderedTask(task);
    // The page no longer wants this result. The task itself is turned into a release task, which
    // carries its bitmap and text page to be freed.
    if (outcome == TDocPage::TRenderOutcome::Released) {
        task->Kind = tkReleaseBitmap;
        releaseList.push_back(task);
        return false;
    }
    pageIndex = page->Index;
    if (outcome == TDocPage::TRenderOutcome::Failed)
        return true;
    // The old picture was shown until now; it moves into its own release task before the new one
    // takes its place.
    if (!page->Rendering.Empty()) {
        auto release = std::make_shared<TPDFiumTask>(tkReleaseBitmap, this);
        release->Rendering = std::move(page->Rendering);
        releaseList.push_back(release);
    }
    page->Rendering = std::move(pdfTask.Rendering);
    pdfTask.Rendering = TPDFRendering();
    page->BitmapRect = task->Rect;
    page->BitmapRotationCode = pdfTask.RotationCode;
    if (pdfTask.LoadText && pdfTask.TextPage && !page->TextPage)
        page->TextPage = std::exchange(pdfTask.TextPage, nullptr);
    if (pdfTask.TextPage) {
        // The page read its text meanwhile: the worker frees this copy, the
        // window thread never waits for the engine to do it.
        auto release = std::make_shared<TPDFiumTask>(tkReleaseBitmap, this);
        release->TextPage = std::exchange(pdfTask.TextPage, nullptr);
        releaseList.push_back(release);
    }
    page->KeepRendering(page->Rendering.Image.size(), task->Rotation);
    // The text is read next, queued after the page is redrawn; a page asks
    // for it once while it keeps its rendering.
    if (!page->TextPage && (!page->PendingTextTask || page->PendingTextTask->Cancelled)) {
        auto text = std::make_shared<TPDFiumTask>(tkLoadText, this);
        text->Page = page;
        page->PendingTextTask = text;
        releaseList.push_back(text);
    }
    return true;
}

// Returns false only when the document needs a password or got a wrong one, which lets the caller
// tell that case from the rest. For other failures the view loses its document and the result is
// true.
bool TPDFDocumentHandler::OpenFinished(const TWorkTaskPtr& task, IDocumentView* view, bool loadOutline)
{
    auto& pdfTask = static_cast<TPDFiumTask&>(*task);
    // Highlights of the document shown before mean nothing in this one.
    Selection = TTextSelection();
    ClearSearchResults();
    ReadAloud = TReadAloudState();
    if (Loaded) {
        if (pdfTask.Link.Kind == 1 || pdfTask.Link.Kind == 2) {
            TPDFLink link = pdfTask.Link;
            // A link of kind 2 is posted as a place in this document, since the document it names
            // is the one just opened.
            link.Kind = 1;
            link.Owner = this;
            PostNotify(4, QVariant::fromValue(link));
        }
        TDocumentRenderHandler::OpenFinished(task, view, loadOutline);
        if (loadOutline)
            QueueTask(std::make_shared<TPDFiumTask>(tkLoadOutline, this));
        return true;
    }
    if (task->Error == FPDF_ERR_PASSWORD)
        return false;
    if (view)
        view->SetDocument(nullptr, nullptr);
    return true;
}

void TPDFDocumentHandler::CancelAll()
{
    StopSearch();
    if (!Closed)
        Selection = TTextSelection();
    TDocumentRenderHandler::CancelAll();
}

// May be called at any time and more than once, as a closed handler returns after stopping the
// search. The load functions and the opening task all begin with it.
void TPDFDocumentHandler::Close()
{
    // The search reads the document that goes.
    StopSearch();
    if (Closed)
        return;
    AbortLoad = true;
    // Copied before the base class closes, because the name is needed for the deletion at the end.
    const QString fileName = FileName;
    // An edit in progress holds actions of the document that goes.
    if (m_editHelper)
        m_editHelper->Clear();
    TDocumentRenderHandler::Close();
    if (m_document)
        m_document->Close();
    // The file is deleted after the document has closed its descriptor, and the flag is cleared so
    // that the next document is not deleted with it.
    if (DeleteOnClose && !fileName.isEmpty()) {
        DeleteFileWide(fileName);
        DeleteOnClose = false;
    }
    Loaded = false;
    Closed = true;
}

bool TPDFDocumentHandler::LoadFromFile(const QString& fileName, const QString& password, int& pageCount)
{
    Close();
    pageCount = 0;
    if (!m_document)
        return false;
    // Both flags must be clear before OpenFile, because the engine already reads through
    // DocumentGetBlock while it opens. On failure Closed is set again.
    Closed = false;
    AbortLoad = false;
    if (!m_document->OpenFile(fileName, password)) {
        Closed = true;
        return false;
    }
    FileName = fileName;
    pageCount = m_document->PageCount;
    Loaded = true;
    return true;
}

// The length comes as two 32-bit halves: high 1 and low 0 make 4294967296 bytes. Both 0 means
// unknown, and OpenStream then asks the stream.
bool TPDFDocumentHandler::LoadFromStream(const platform::com::ComPtr<IStream>& stream, const QString& password,
                                         int& pageCount, std::uint32_t sizeLow, std::uint32_t sizeHigh)
{
    Close();
    pageCount = 0;
    if (!m_document)
        return false;
    Closed = false;
    AbortLoad = false;
    // Keeping the stream also marks where the document came from: SaveCopy passes no file name
    // when it is set. A failed opening clears it again.
    Stream = stream;
    StreamSizeLow = sizeLow;
    StreamSizeHigh = sizeHigh;
    const std::uint64_t length = (std::uint64_t(sizeHigh) << 32) | sizeLow;
    if (!m_document->OpenStream(stream, length, password)) {
        Stream = nullptr;
        StreamSizeLow = StreamSizeHigh = 0;
        Closed = true;
        return false;
    }
    pageCount = m_document->PageCount;
    Loaded = true;
    return true;
}

// Writes the view's turn into the engine's pages, so that the document itself is turned and the
// view starts from 0 again. This changes the open document in memory; SaveCopy calls it before
// writing and can take it back.
void TPDFDocumentHandler::ApplyViewRotation()
{
    if (!m_document || !m_document->Document)
        return;
    for (const auto& page : m_document->Pages) {
        const int viewCode = RotationToCode(page->EffectiveRotation());
        bool drop = false;
        {
            // The lock is taken for each page and not for the whole loop, so the worker can get in
            // between on a long document.
            EngineGuard guard(imaging::PdfiumLock());
            const bool wasLoaded = page->PageHandle != nullptr;
            FPDF_PAGE handle = page->LoadedPage();
            if (!handle)
                continue;
            if (viewCode != 0) {
                const int pdfRotation = std::max(Pdfium.FPDFPage_GetRotation(handle), 0);
                // The two turns add up: a page stored with 90 and viewed at 90 gets 180, code 2. A
                // stored rotation that cannot be read counts as 0.
                const int degrees = NormalizeRotation(CodeToRotation(viewCode) + CodeToRotation(pdfRotation));
                Pdfium.FPDFPage_SetRotation(handle, RotationToCode(degrees));
                // A quarter turn exchanges the sides, so a page of 595 x 842 becomes 842 x 595; a
                // half turn keeps them.
                if (viewCode == 1 || viewCode == 3)
                    std::swap(page->Width, page->Height);
            }
            // A page loaded just for this is closed again, otherwise the loop would leave the
            // whole document loaded. A turned page loses its picture and text because they were
            // made before the turn.
            drop = !wasLoaded || viewCode != 0;
        }
        page->Rotation = 0;
        if (drop)
            page->DropRendering(true);
    }
    Rotation = 0;
}

// Saves an image of the page as PNG. Writers often cut one picture into strips, so neighbours in
// drawing order that continue the chosen strip are joined to it first. The index is the one
// FindImageObjectAt gives.
bool TPDFDocumentHandler::SaveImageObject(int pageIndex, int objectIndex, const QString& fileName, QString& error,
                                          QSize* savedSize)
{
    auto* page = static_cast<TPDFDocPage*>(GetPage(pageIndex));
    if (!page) {
        error = tr("The page does not exist");
        return false;
    }
    // Edges of strips that a writer placed with rounding differ by a little;
    // a cut-up image has a bounded number of strips.
    constexpr float kEdgeTolerance = 0.01f;
    constexpr int kMaxStrips = 64;
    const auto same = [](float a, float b) { return std::fabs(a - b) <= kEdgeTolerance; };
    QImage joined;
    {
        EngineGuard guard(imaging::PdfiumLock());
        FPDF_PAGE handle = page->LoadedPage();
        const int count = handle ? Pdfium.FPDFPage_CountObjects(handle) : -1;
        if (objectIndex < 0 || objectIndex >= count) {
            error = tr("The image could not be read");
            return false;
        }
        const auto object = [&](int i) { return describeObject(handle, Pdfium.FPDFPage_GetObject(handle, i)); };
        const TPDFPageObject clicked = object(objectIndex);
        if (clicked.Type != FPDF_PAGEOBJ_IMAGE || !clicked.HasBounds || clicked.Width == 0) {
            error = tr("The image could not be read");
            return false;
        }
        // A strip belongs to the picture when its left and right edges, pixel width, depth and
        // colour space match the chosen one. Its top or bottom is checked in the loops below.
        const auto strip = [&](const TPDFPageObject& o) {
            return o.Type == FPDF_PAGEOBJ_IMAGE && o.HasBounds && same(o.Left, clicked.Left) &&
                   same(o.Right, clicked.Right) && o.Width == clicked.Width &&
                   o.BitsPerPixel == clicked.BitsPerPixel && o.ColorSpace == clicked.ColorSpace;
        };
        int first = objectIndex, last = objectIndex;
        qint64 totalHeight = clicked.Height;
        float top = clicked.Top, bottom = clicked.Bottom;
        // Earlier objects are taken as the strips above: the bottom of each must meet the top
        // reached so far. With a top of 700, a bottom of 700.005 still fits and 700.02 ends the
        // search. The loop below goes downwards in the same way and shares the limit of 64 strips.
        while (first > 0 && last - first + 1 < kMaxStrips) {
            const TPDFPageObject above = object(first - 1);
            if (!strip(above) || !same(above.Bottom, top))
                break;
            --first;
            totalHeight += above.Height;
            top = above.Top;
        }
        while (last + 1 < count && last - first + 1 < kMaxStrips) {
            const TPDFPageObject below = object(last + 1);
            if (!strip(below) || !same(below.Top, bottom))
                break;
            ++last;
            totalHeight += below.Height;
            bottom = below.Bottom;
        }
        // Decoded pixels stay within what the document may take for a page.
        const qint64 limit = std::max<qint64>(pdf::DefaultPDFLimits().MaxRenderMemory, 0);
        // Counted at 4 bytes a pixel whatever the format: 2000 x 3000 pixels count as 24,000,000
        // bytes. A limit of 0 means that none is set.
        if (limit > 0 && qint64(clicked.Width) * totalHeight * 4 > limit) {
            error = tr("The image is too large to be saved");
            return false;
        }
        QImage::Format format = QImage::Format_Invalid;
        int row = 0;
        for (int i = first; i <= last; ++i) {
            FPDF_BITMAP bitmap = Pdfium.FPDFImageObj_GetBitmap(Pdfium.FPDFPage_GetObject(handle, i));
            if (!bitmap) {
                error = tr("A part of the image could not be decoded");
                return false;
            }
            // Destroys the strip's bitmap at the end of each round and on each early return inside
            // it.
            struct Free {
                FPDF_BITMAP b;
                ~Free() { Pdfium.FPDFBitmap_Destroy(b); }
            } freeBitmap{bitmap};
            QImage::Format stripFormat = QImage::Format_Invalid;
            int bytes = 0;
            switch (Pdfium.FPDFBitmap_GetFormat(bitmap)) {
            case FPDFBitmap_Gray: stripFormat = QImage::Format_Grayscale8; bytes = 1; break;
            case FPDFBitmap_BGR: stripFormat = QImage::Format_BGR888; bytes = 3; break;
            case FPDFBitmap_BGRx: stripFormat = QImage::Format_RGB32; bytes = 4; break;
            case FPDFBitmap_BGRA: stripFormat = QImage::Format_ARGB32; bytes = 4; break;
            default: break;
            }
            const int width = Pdfium.FPDFBitmap_GetWidth(bitmap), height = Pdfium.FPDFBitmap_GetHeight(bitmap);
            // The first strip decides the format of the whole picture; a later one in another
            // format makes the saving fail, as its rows could not be copied unchanged.
            if (i == first) {
                format = stripFormat;
                joined = QImage(int(clicked.Width), int(totalHeight), format);
            }
            if (stripFormat == QImage::Format_Invalid || stripFormat != format || width != int(clicked.Width) ||
                joined.isNull() || row + height > joined.height()) {
                error = tr("The image could not be read");
                return false;
            }
            // Rows are copied one by one because the line lengths may differ: 5 pixels of 3 bytes
            // are 15 bytes, while a QImage line is padded to 16.
            const auto* buffer = static_cast<const uchar*>(Pdfium.FPDFBitmap_GetBuffer(bitmap));
            const int stride = Pdfium.FPDFBitmap_GetStride(bitmap);
            for (int y = 0; y < height; ++y)
                std::memcpy(joined.scanLine(row + y), buffer + qint64(y) * stride, size_t(width) * size_t(bytes));
            row += height;
        }
        // The decoded strips must fill the picture exactly. If they are shorter than their
        // metadata said, the last rows would be left uninitialised.
        if (row != joined.height()) {
            error = tr("The image could not be read");
            return false;
        }
    }
    // The PNG is made in memory after the engine lock is released, so the encoding does not hold
    // up the worker, and the output file is opened only once the data is complete.
    QByteArray png;
    QBuffer device(&png);
    device.open(QIODevice::WriteOnly);
    if (!joined.save(&device, "PNG")) {
        error = tr("The image could not be written");
        return false;
    }
    TSafeOutputFile output(fileName);
    if (!output.Open() || !output.Write(png) || !output.Commit()) {
        error = output.ErrorString();
        return false;
    }
    if (savedSize)
        *savedSize = joined.size();
    return true;
}

// Writes a copy with the view's turns included. After success the turns stay in the pages, unless
// giveTurnsBack asks for the former state; after a failure they are always taken back.
bool TPDFDocumentHandler::SaveCopy(const QString& target, QString& error, bool giveTurnsBack)
{
    if (!m_document || !m_document->Document || !Loaded) {
        error = tr("No document is open");
        return false;
    }
    // The view's turns go into the pages for the copy. A copy that fails
    // gives them back to the view, so the next save turns each page once.
    struct Turn {
        TPDFDocPage* page;
        int own, pdfCode, width, height;
    };
    // Rotation codes and sizes are recorded before ApplyViewRotation changes them. Pages without a
    // turn are left out, since nothing in them will change.
    std::vector<Turn> turned;
    const int viewRotation = Rotation;
    {
        EngineGuard guard(imaging::PdfiumLock());
        for (const auto& page : m_document->Pages)
            if (page->EffectiveRotation() % 360 != 0)
                if (FPDF_PAGE handle = page->LoadedPage())
                    turned.push_back({page.get(), page->Rotation, std::max(Pdfium.FPDFPage_GetRotation(handle), 0),
                                      page->Width, page->Height});
    }
    ApplyViewRotation();
    const bool saved = SaveDocumentCopy(m_document->Document, Stream ? QString() : FileName, target, error);
    if (saved && !giveTurnsBack)
        return true;
    {
        // The engine's pages get their own rotation back first, then the view's values are
        // restored, so each page looks to the user as it did before.
        EngineGuard guard(imaging::PdfiumLock());
        for (const Turn& t : turned)
            if (FPDF_PAGE handle = t.page->LoadedPage())
                Pdfium.FPDFPage_SetRotation(handle, t.pdfCode);
    }
    for (const Turn& t : turned) {
        t.page->Rotation = t.own;
        t.page->Width = t.width;
        t.page->Height = t.height;
        // The picture, text and page handle were made for the turned page and would no longer
        // match.
        t.page->DropRendering(true);
    }
    Rotation = viewRotation;
    return saved;
}

TPDFiumBookmark* TPDFDocumentHandler::GetOutlineRoot()
{
    return Loaded && m_document ? m_document->GetOutlineRoot() : nullptr;
}

TPDFiumBookmarkEditHelper* TPDFDocumentHandler::GetBookmarkEditHelper()
{
    if (!m_editHelper)
        m_editHelper = std::make_unique<TPDFiumBookmarkEditHelper>();
    return m_editHelper.get();
}

// Moves the view to the place a link names. Nothing happens when the view cannot navigate or the
// page is outside the document.
void TPDFDocumentHandler::GoToDestination(const TPDFLink& link, IDocumentView* view)
{
    auto* navigation = dynamic_cast<IDocumentNavigation*>(view);
    if (!navigation || !m_document || link.PageIndex < 0 || link.PageIndex >= m_document->PageCount)
        return;
    TPDFDocPage* page = m_document->Pages[size_t(link.PageIndex)].get();
    const int code = RotationToCode(page->EffectiveRotation());
    const int width = page->GetWidth(), height = page->GetHeight();
    // A value that the destination leaves out counts as 0 here; the zoom is checked separately
    // below.
    const auto param = [&link](int i) { return link.HasParam[size_t(i)] ? double(link.Params[size_t(i)]) : 0.0; };
    // PDF measures from the bottom left and the view from the top left: on an upright page 800
    // units high with its origin at 0, a y of 700 becomes 100. If the page cannot be loaded, the
    // result is the top left corner.
    const auto toView = [&](double x, double y) {
        int dx = 0, dy = 0;
        EngineGuard guard(imaging::PdfiumLock());
        if (FPDF_PAGE handle = page->LoadedPage())
            Pdfium.FPDF_PageToDevice(handle, 0, 0, width, height, code, x, y, &dx, &dy);
        return QPoint(dx, dy);
    };
    switch (link.ViewKind) {
    case 1: {
        const QPoint point = toView(param(0), param(1));
        double zoom = 0;
        // The zoom stays 0 when the destination gives none or gives 0. Otherwise it is scaled from
        // 72 units an inch to the screen: 1.5 at 96 dpi gives 96 * 1.5 / 72 = 2.
        if (link.HasParam[2] && link.Params[2] > 0) {
            const QScreen* screen = QGuiApplication::primaryScreen();
            const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
            zoom = dpi * link.Params[2] / 72.0;
        }
        navigation->ShowPageAt(link.PageIndex, zoom, point);
        break;
    }
    case 2:
    case 6:
        navigation->FitPage();
        navigation->GotoPage(link.PageIndex);
        break;
    case 3:
        navigation->FitWidth();
        navigation->ShowPageAt(link.PageIndex, 0, QPoint(0, toView(0, param(0)).y()));
        break;
    case 5:
    {
        // The corners change places with the direction of y and with the page's rotation, so the
        // rectangle is built from the smaller coordinates and the absolute differences.
        const QPoint a = toView(param(0), param(1)), b = toView(param(2), param(3));
        navigation->FitPageRect(link.PageIndex, QRect(std::min(a.x(), b.x()), std::min(a.y(), b.y()),
                                                      std::abs(b.x() - a.x()), std::abs(b.y() - a.y())));
        break;
    }
    default:
        navigation->GotoPage(link.PageIndex);
        break;
    }
}

void TPDFDocumentHandler::MouseDown(QObject*, int x, int y, Qt::KeyboardModifiers shift, TMousePhase phase,
                                    int pageIndex, const QRect& pageRect, bool& changed, bool& overContent)
{
    IGenericPage* page = GetPage(pageIndex);
    if (!page) {
        overContent = false;
        return;
    }
    page->MouseSelect(pageRect, x, y, shift, phase, changed);
    // The answer decides between selecting and dragging the page: it waits
    // for the engine rather than miss text while the worker renders.
    std::lock_guard<imaging::PdfiumLockType> engine(imaging::PdfiumLock());
    QString text;
    overContent = page->HitTest(pageRect, x, y, shift, text, 6) != 0;
}

void RegisterPdfDocumentHandler()
{
    // The static is initialised once, so repeated calls register nothing twice. The types must be
    // known to Qt's meta-type system because links and chains travel inside QVariant in the
    // notifications.
    static const bool registered = [] {
        qRegisterMetaType<TPDFLink>();
        qRegisterMetaType<TPDFiumAction>();
        qRegisterMetaType<TLinkChain>();
        RegisterDocumentHandlerFactory(THandlerKind::Pdf, [](QObject* notifyWindow) {
            return std::unique_ptr<TDocumentRenderHandler>(new TPDFDocumentHandler(notifyWindow));
        });
        return true;
    }();
    (void)registered;
}

} // namespace tessivo::reader
