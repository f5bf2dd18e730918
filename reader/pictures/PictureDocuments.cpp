/*
 * Shows picture files as documents of pages: TIFF files, pictures decoded whole, those of Qt's
 * image readers, and comic books. An open task runs RunOpen, which closes the old document, loads
 * the new one and builds its page list. A render task runs RenderFrameToBitmap, which may first
 * deliver a quick preview; TakeRenderedTask moves the result into the page and queues the full
 * pass, and Draw paints what the page holds. The derived handlers replace only the steps that
 * load, measure, decode and free. Document state is guarded by m_documentLock, while AbortLoad and
 * the running task's Cancelled flag stop work that holds it.
 */
#include "reader/pictures/PictureDocuments.h"

#include "core/files/FileUtils.h"
#include "core/graphics/BitmapBudget.h"
#include "core/graphics/PngChunks.h"
#include "imaging/comicbook/CBRCBZImage.h"
#include "imaging/pictures/Graphic.h"
#include "imaging/pictures/WICImage.h"
#include "imaging/tiff/TiffImage.h"
#include "pdf/engine/images/ImageDocument.h"
#include "reader/framework/ReaderDocuments.h"
#include "reader/pictures/ExifThumbnail.h"
#include "reader/pictures/SyncOleStream.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTransform>
#include <exception>

namespace tessivo::reader {

namespace {

// A file read for a decoder that gives up as soon as its work is no longer
// wanted: the next read fails, and the decoder ends with an error.
class TAbortableFile : public QIODevice {
public:
    TAbortableFile(const QString& name, std::function<bool()> abort) : m_name(name), m_abort(std::move(abort)) {}
    ~TAbortableFile() override { QIODevice::close(); }
    // Regular files only, opened without waiting (a pipe never blocks us).
    bool OpenRead()
    {
        // Unbuffered, so the decoder's reads reach readData, and with it the abort check, instead
        // of being served from QIODevice's own buffer.
        return SafeCreateFileStreamW(m_name, fmOpenRead | fmShareDenyNone, m_file) &&
               QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_file ? m_file->size() : 0; }

protected:
    // A result of -1 is a read error to the decoder, which is how a cancelled job gets out of
    // library code that knows nothing of tasks.
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (!m_file || (m_abort && m_abort()))
            return -1;
        // QIODevice keeps its own position; the inner file is moved only when the decoder has
        // jumped.
        if (m_file->pos() != pos() && !m_file->seek(pos()))
            return -1;
        return m_file->read(data, maxSize);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QString m_name;
    std::unique_ptr<QFile> m_file;
    std::function<bool()> m_abort;
};

QString tooLarge(const QSize& size) { return imaging::PictureTooLargeToShow(size); }

// Pictures are drawn on white, as a page is.
QImage onWhite(const QImage& image)
{
    if (image.isNull())
        return image;
    if (!image.hasAlphaChannel())
        return image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    QImage out(image.size(), QImage::Format_RGB32);
    // A QImage is null when its memory cannot be had; readers of the result test for that.
    if (out.isNull())
        return out;
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, image);
    return out;
}

// The rotation that turns the unturned page of size (w, h) by degrees,
// mapping its pixels onto the turned page's.
QTransform turning(int degrees, qreal w, qreal h)
{
    // The translation brings the turned page back to positive coordinates. For 90 degrees x' = h -
    // y and y' = x: on a page of 200 x 100 the corner (0, 0) goes to (100, 0) and (200, 100) to
    // (0, 200), which is a clockwise turn.
    switch (degrees) {
    case 90:
        return QTransform(0, 1, -1, 0, h, 0);
    case 180:
        return QTransform(-1, 0, 0, -1, w, h);
    case 270:
        return QTransform(0, -1, 1, 0, 0, w);
    default:
        return QTransform();
    }
}

// As many pages as a TIFF may have.
constexpr int MaxPictureFrames = 65535;

bool sideways(int degrees) { return degrees == 90 || degrees == 270; }

// Qt's JPEG reader decodes straight at a reduced scale; the other readers
// decode the whole frame first, which is then scaled as 32-bit pixels
// whatever the file's depth, and are held to the shown-picture budget.
bool readerScalesNatively(const QByteArray& format) { return format == "jpeg" || format == "jpg"; }

// The frame of file at target size (clip: the part of the frame, in its own
// pixels), read by Qt's image readers. Frames before it are read through
// when the reader cannot jump.
bool readFrame(const QString& file, int frame, const QRect& clip, const QSize& target,
               const std::function<bool()>& abort, QImage& image, QSize& ownSize, QString& error)
{
    // Here and in BuildPages this comes before a QImageReader is made, so that the reader works
    // under the budget.
    imaging::ApplyPictureBudget();
    TAbortableFile device(file, abort);
    if (!device.OpenRead()) {
        error = QStringLiteral("The picture file cannot be read");
        return false;
    }
    if (!PngChunkLengthsFit(device)) {
        error = QStringLiteral("The picture is damaged or of an unknown kind");
        return false;
    }
    QImageReader reader(&device);
    // The orientation stored in a file is not applied, so sizes and clip rectangles are in the
    // pixels as stored; BuildPages measures pages the same way.
    reader.setAutoTransform(false);
    if (!reader.canRead()) {
        error = QStringLiteral("The picture is damaged or of an unknown kind");
        return false;
    }
    // Without a jump, reading is the only way forward: for frame 3 the frames 0, 1 and 2 are
    // decoded and dropped, with a look at abort before each.
    if (frame > 0 && !reader.jumpToImage(frame)) {
        for (int i = 0; i < frame; ++i) {
            if (abort && abort()) {
                error = QStringLiteral("Cancelled");
                return false;
            }
            QImage skipped;
            if (!reader.read(&skipped)) {
                error = QStringLiteral("Frame %1 of the picture cannot be read").arg(frame + 1);
                return false;
            }
        }
    }
    ownSize = reader.size();
    // The size is checked before any pixel is decoded. JPEG is exempt because its reader never has
    // to hold the frame at full size.
    if (ownSize.isValid() && !readerScalesNatively(reader.format()) &&
        !ShownPictureSizeAllowed(ownSize.width(), ownSize.height())) {
        error = tooLarge(ownSize);
        return false;
    }
    // Qt cuts the clip rectangle first and scales that part to the target, so the clip is in frame
    // pixels and target is the size of the part, not of the frame.
    if (clip.isValid())
        reader.setClipRect(clip);
    if (target.isValid())
        reader.setScaledSize(target);
    QImage read;
    if (!reader.read(&read) || read.isNull()) {
        // An aborted read looks like a damaged file to the reader, so abort is asked again to
        // report the true cause.
        error = abort && abort() ? QStringLiteral("Cancelled")
                                 : QStringLiteral("The picture cannot be decoded: %1").arg(reader.errorString());
        return false;
    }
    if (!ownSize.isValid())
        ownSize = read.size();
    image = onWhite(read);
    return !image.isNull();
}

std::mutex& factoryMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

QImage TurnImage(const QImage& image, int degrees)
{
    // The angle is normalized first, since turning knows only 90, 180 and 270 and leaves other
    // values unturned.
    degrees = NormalizeRotation(degrees);
    if (image.isNull() || degrees == 0)
        return image;
    return image.transformed(turning(degrees, image.width(), image.height()));
}

// Task ------------------------------------------------------------------------

bool TTIFTask::Run(TDocumentRenderHandler& handler)
{
    auto& owner = static_cast<TTIFDocumentHandler&>(handler);
    // An open task goes on to RunOpen even when cancelled, and settles the document's state there;
    // a cancelled rendering is simply dropped.
    if (Kind == tkOpen)
        return owner.RunOpen(*this);
    if (Kind != tkRender || Cancelled)
        return false;
    return owner.RenderFrameToBitmap(*this);
}

// Page ------------------------------------------------------------------------

TTIFDocPage::TTIFDocPage(TTIFDocumentHandler& handler, int index, int width, int height)
    : TDocPage(handler, index, width, height)
{
}

TTIFDocPage::~TTIFDocPage() = default;

TWorkTaskPtr TTIFDocPage::NewRenderTask(const QRect&, int)
{
    auto task = std::make_shared<TTIFTask>(tkRender, &Handler);
    // The preview is worth its pass only while nothing is shown.
    task->PreviewPass = Image.isNull();
    return task;
}

// 2 means nothing to show yet, 1 a preview only, 0 that nothing more is expected. A page that
// failed without an image also gives 0, so that a caller does not wait for it for ever.
int TTIFDocPage::GetRenderState()
{
    if (Image.isNull())
        return LastError.isEmpty() ? 2 : 0;
    return PreviewOnly ? 1 : 0;
}

void TTIFDocPage::ReleaseRendering()
{
    // The pending task is cancelled before the image goes, so that it is not left to fill the page
    // again after the release.
    CancelPendingTask();
    Image = QImage();
    ImageRect = QRect();
    PreviewOnly = false;
    DiscardRendering();
}

void TTIFDocPage::Draw(QPainter& canvas, const QRect& rect, int& pending)
{
    const QRect clip = canvas.hasClipping() ? canvas.clipBoundingRect().toAlignedRect() : rect;
    if (!Image.isNull()) {
        pending = PreviewOnly ? 1 : 0;
        // A page outside the clip is not painted, but pending is still reported and a rendering
        // still asked for.
        if (clip.intersects(rect)) {
            canvas.fillRect(rect, Qt::white);
            // Only the difference in rotation is applied. An image made at 90 degrees and shown at
            // 180 is turned by another 90, so a rotated page is right at once, before its new
            // rendering arrives.
            const int d = NormalizeRotation(EffectiveRotation() - ImageRotation);
            // The kept image, turned by what the rotation changed since it was
            // made, fills rect.
            const QSizeF unturned = sideways(d) ? QSizeF(rect.height(), rect.width()) : QSizeF(rect.size());
            canvas.save();
            canvas.setRenderHint(QPainter::SmoothPixmapTransform);
            canvas.translate(rect.topLeft());
            // The turn is combined with the translation already set: it applies first, within the
            // page's own coordinates, and the result is then moved to rect.
            canvas.setTransform(turning(d, unturned.width(), unturned.height()), true);
            canvas.drawImage(QRectF(QPointF(0, 0), unturned), Image, QRectF(QPointF(0, 0), QSizeF(Image.size())));
            canvas.restore();
            TouchRendering();
        }
    } else {
        pending = 2;
        if (Index == 0) {
            canvas.fillRect(rect, Qt::white);
        } else {
            // Ten cells across the page, but never under 3 pixels: a width of 500 gives 50, one of
            // 20 gives 3. A cell of 0 would keep both loops from ending.
            const int cell = std::max(3, rect.width() / 10);
            const QColor grey(239, 239, 239);
            canvas.fillRect(rect, Qt::white);
            for (int y = 0; y * cell < rect.height(); ++y)
                for (int x = 0; x * cell < rect.width(); ++x)
                    if ((x + y) % 2)
                        canvas.fillRect(QRect(rect.left() + x * cell, rect.top() + y * cell, cell, cell)
                                            .intersected(rect),
                                        grey);
        }
    }
    RequestRendering(rect);
}

void TTIFDocPage::DrawScaled(QPainter& canvas, const QRectF& sourceRect, double)
{
    static_cast<TTIFDocumentHandler&>(Handler).DrawFrameScaled(*this, canvas, sourceRect);
}

// Handler ---------------------------------------------------------------------

TTIFDocumentHandler::TTIFDocumentHandler(QObject* notifyWindow) : TDocumentRenderHandler(notifyWindow) {}

TTIFDocumentHandler::~TTIFDocumentHandler()
{
    // The worker's tasks call into this object, so it stops first. In a destructor virtual calls
    // reach only this class's own FreeDocument; that is why each derived destructor runs Close
    // itself. freeAll is repeated because Close returns at once when the document is already
    // closed.
    StopWorker();
    Close();
    freeAll();
}

TWorkTaskPtr TTIFDocumentHandler::NewOpenTask(const TPDFLink*) { return std::make_shared<TTIFTask>(tkOpen, this); }

// The count is kept apart from m_pages, which grows while a document loads; finishLoad sets it
// once the list is complete.
int TTIFDocumentHandler::GetPageCount() { return m_pageCount; }

TTIFDocPage* TTIFDocumentHandler::Page(int index)
{
    return Loaded && index >= 0 && index < int(m_pages.size()) ? m_pages[size_t(index)].get() : nullptr;
}

IGenericPage* TTIFDocumentHandler::GetPage(int index) { return Page(index); }

// task may be null, as when a page is drawn directly or a document is being opened; then only
// closing stops the work.
bool TTIFDocumentHandler::Aborted(const TWorkTask* task) const
{
    return AbortLoad || (task && task->Cancelled);
}

void TTIFDocumentHandler::AddPage(int width, int height, bool sizeUnknown)
{
    // A page's index is its place in the list, so pages must be added in order. With sizeUnknown
    // the size is a guess that TakeRenderedTask replaces after the first full rendering.
    auto page = std::make_unique<TTIFDocPage>(*this, int(m_pages.size()), width, height);
    page->SizeUnknown = sizeUnknown;
    m_pages.push_back(std::move(page));
}

void TTIFDocumentHandler::freeAll()
{
    // The lock is recursive, so this also works on a thread that already holds it.
    std::lock_guard<std::recursive_mutex> lock(m_documentLock);
    m_pageCount = 0;
    m_pages.clear();
    FreeDocument();
}

// The shown callers hold m_documentLock. An override frees its own members first and then calls
// the class below.
void TTIFDocumentHandler::FreeDocument()
{
    m_tiff.reset();
    m_device.reset();
    m_fromStream = false;
}

void TTIFDocumentHandler::Close()
{
    if (Closed)
        return;
    // This is set before freeAll asks for the lock: a load or rendering that holds it sees its
    // next read fail and ends, rather than keeping the closing thread waiting for the whole
    // decode.
    AbortLoad = true;
    m_pageCount = 0;
    // The file of a document opened to be deleted goes before the name is
    // forgotten.
    const QString deleteName = DeleteOnClose && !Stream ? FileName : QString();
    TDocumentRenderHandler::Close();
    ReleaseFrameDecoder();
    Loaded = false;
    freeAll();
    // The file is removed after freeAll has dropped the device that reads it.
    if (!deleteName.isEmpty())
        QFile::remove(deleteName);
    DeleteOnClose = false;
    Closed = true;
}

bool TTIFDocumentHandler::RunOpen(TTIFTask& task)
{
    Close();
    Notify(1);
    // Both flags are reset only after Close, which sets them. With AbortLoad still true each read
    // of the new file would fail at once.
    Closed = false;
    AbortLoad = false;
    int pageCount = 0;
    bool ok = false;
    m_lastError.clear();
    // 3 is the code for an open that failed for no more exact reason; the loaders change it to 2
    // when the file or stream cannot be found or read.
    m_lastErrorCode = 3;
    // Decoders may throw, running out of memory included; whatever they throw ends as an error
    // text on the task.
    try {
        if (task.Stream)
            ok = LoadFromStream(task.Stream, QString(), pageCount, task.StreamSizeLow, task.StreamSizeHigh);
        else if (!task.FileName.isEmpty())
            ok = LoadFromFile(task.FileName, QString(), pageCount);
        else
            m_lastError = QStringLiteral("No document to open");
    } catch (const std::exception& e) {
        ok = false;
        m_lastError = QString::fromLocal8Bit(e.what());
    } catch (...) {
        ok = false;
        m_lastError = QStringLiteral("The document cannot be opened");
    }
    if (AbortLoad) {
        // Closed, or another document asked for, while this one loaded: its
        // result is no one's.
        std::lock_guard<std::recursive_mutex> lock(m_documentLock);
        Loaded = false;
        m_pageCount = 0;
        m_pages.clear();
        FreeDocument();
        return false;
    }
    if (!ok) {
        // A failed open leaves a closed document of no pages: its end is
        // reported, never a document half built.
        if (m_lastError.isEmpty())
            m_lastError = QStringLiteral("The document cannot be opened");
        task.ErrorText = m_lastError;
        task.Error = m_lastErrorCode;
        task.Failed = true;
        {
            std::lock_guard<std::recursive_mutex> lock(m_documentLock);
            m_pageCount = 0;
            m_pages.clear();
            FreeDocument();
        }
        Loaded = false;
    }
    // A failed open returns true as well, with Failed set on the task, so that the failure is
    // delivered; only a cancelled or aborted one yields false.
    return !task.Cancelled;
}

bool TTIFDocumentHandler::LoadFromFile(const QString& fileName, const QString&, int& pageCount)
{
    pageCount = 0;
    // The lock is held for the whole load, so no drawing or rendering sees a half-loaded document.
    // The unnamed parameter is not used.
    std::lock_guard<std::recursive_mutex> lock(m_documentLock);
    if (fileName.isEmpty()) {
        m_lastError = QStringLiteral("No document to open");
        return false;
    }
    if (!QFileInfo(fileName).isFile()) {
        m_lastErrorCode = 2;
        m_lastError = QStringLiteral("The file cannot be found");
        return false;
    }
    m_fromStream = false;
    // A Close during the load makes the result worthless even when LoadDocument succeeded.
    if (!LoadDocument(fileName) || AbortLoad)
        return false;
    // FileName is the window thread's: OpenFinished takes it from the task.
    return finishLoad(pageCount);
}

bool TTIFDocumentHandler::LoadFromStream(const platform::com::ComPtr<IStream>& stream, const QString&, int& pageCount,
                                         std::uint32_t, std::uint32_t)
{
    pageCount = 0;
    // Handlers that open by file name refuse here, before the stream is touched.
    if (!OpensFromStreams()) {
        m_lastError = QStringLiteral("This kind of picture opens from files only");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_documentLock);
    auto device = std::make_shared<TSyncOleStream>(stream);
    if (!device->isOpen()) {
        m_lastErrorCode = 2;
        m_lastError = QStringLiteral("The stream cannot be read");
        return false;
    }
    if (!loadTiff(device))
        return false;
    m_fromStream = true;
    return finishLoad(pageCount);
}

bool TTIFDocumentHandler::finishLoad(int& pageCount)
{
    m_pages.clear();
    if (!BuildPages() || AbortLoad) {
        m_pages.clear();
        return false;
    }
    pageCount = int(m_pages.size());
    m_pageCount = pageCount;
    // Loaded comes last: Page answers null until it is set, so the page list is not handed out
    // while it is being built.
    Loaded = true;
    return true;
}

bool TTIFDocumentHandler::LoadDocument(const QString& fileName)
{
    // Read through a device that a Close or a cancelled rendering stops.
    auto device = std::make_shared<TAbortableFile>(fileName, [this] { return Aborted(m_activeTask.load()); });
    if (!device->OpenRead()) {
        m_lastErrorCode = 2;
        m_lastError = QStringLiteral("The file cannot be read");
        return false;
    }
    return loadTiff(device);
}

bool TTIFDocumentHandler::loadTiff(const std::shared_ptr<QIODevice>& device)
{
    m_tiff = std::make_unique<imaging::TTiffImage>();
    if (!m_tiff->LoadFromStream(device) || m_tiff->PageCount() == 0) {
        m_lastError = m_tiff->LastError().isEmpty() ? QStringLiteral("The TIFF file holds no page")
                                                    : m_tiff->LastError();
        m_tiff.reset();
        return false;
    }
    // The device is kept beside m_tiff, because pages are decoded from it later, one at a time.
    m_device = device;
    return true;
}

bool TTIFDocumentHandler::BuildPages()
{
    // Page sizes come from the directories: no page is decoded to be counted.
    const int count = m_tiff ? m_tiff->PageCount() : 0;
    // An abort leaves a partial list here; finishLoad tests the same flag and clears it.
    for (int i = 0; i < count && !AbortLoad; ++i) {
        m_tiff->SetImageIndex(i);
        AddPage(m_tiff->GetWidth(), m_tiff->GetHeight());
    }
    if (m_pages.empty())
        m_lastError = QStringLiteral("The TIFF file holds no page");
    return !m_pages.empty();
}

bool TTIFDocumentHandler::FrameOfFullImage(const QImage& full, const QRect& clip, const QSize& target, QImage& image,
                                           QString& error) const
{
    // An invalid rectangle means the whole picture. The clip is cut before scaling, so that the
    // target size is that of the part shown.
    QImage part = clip.isValid() ? full.copy(clip) : full;
    if (part.format() == QImage::Format_Mono || part.format() == QImage::Format_MonoLSB ||
        part.format() == QImage::Format_Indexed8)
        part = part.convertToFormat(QImage::Format_RGB32);
    // The aspect ratio is ignored to hit the target exactly, since the caller has already fixed
    // the size it will paint.
    image = onWhite(target.isValid() && target != part.size()
                        ? part.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        : part);
    if (image.isNull())
        error = QStringLiteral("Not enough memory to show the page");
    return !image.isNull();
}

bool TTIFDocumentHandler::DecodeFrame(TTIFDocPage& page, const TWorkTask* task, const QRect& clip,
                                      const QSize& target, QImage& image, QSize& ownSize, QString& error)
{
    if (!m_tiff) {
        error = QStringLiteral("The document is closed");
        return false;
    }
    // Choosing the directory changes the state of m_tiff, so the width, height and pixels read
    // below belong to this page only while the caller holds m_documentLock.
    m_tiff->SetImageIndex(page.Index);
    ownSize = QSize(m_tiff->GetWidth(), m_tiff->GetHeight());
    if (!BitmapSizeAllowed(ownSize.width(), ownSize.height())) {
        error = tooLarge(ownSize);
        return false;
    }
    QImage full = m_tiff->CurrentImage();
    // An aborted read may also leave no image, so this test comes before the one for null and the
    // page is not called undecodable.
    if (Aborted(task)) {
        error = QStringLiteral("Cancelled");
        return false;
    }
    if (full.isNull()) {
        error = QStringLiteral("The page cannot be decoded");
        return false;
    }
    return FrameOfFullImage(full, clip, target, image, error);
}

QImage TTIFDocumentHandler::DecodePreview(TTIFDocPage& page, const TWorkTask*)
{
    if (!m_tiff)
        return {};
    // A null result means there is no preview; RenderFrameToBitmap then goes straight on to the
    // full decode.
    return m_tiff->ReducedResolutionImage(page.Index);
}

bool TTIFDocumentHandler::RenderFrameToBitmap(TTIFTask& task)
{
    auto* page = static_cast<TTIFDocPage*>(task.Page);
    if (!page)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_documentLock);
    if (Aborted(&task) || !Loaded)
        return false;
    // The slot is emptied on each way out, exceptions included, so the device callback never looks
    // at a task that is gone. Declared after the lock, it is also cleared before the lock is
    // released.
    struct TActive {
        std::atomic<const TWorkTask*>& Slot;
        ~TActive() { Slot = nullptr; }
    } active{m_activeTask};
    m_activeTask = &task;
    // Rect is measured on the turned page, while decoding happens before the turn. For 600 x 800
    // at 90 degrees the frame is decoded at 800 x 600 and TurnImage makes it 600 x 800.
    const QSize target = sideways(task.Rotation) ? task.Rect.size().transposed() : task.Rect.size();
    if (!BitmapSizeAllowed(target.width(), target.height())) {
        task.ErrorText = QStringLiteral("The page cannot be shown at %1 x %2 pixels")
                             .arg(task.Rect.width())
                             .arg(task.Rect.height());
        return false;
    }
    try {
        // A preview ends this run of the task; TakeRenderedTask queues the same task again for the
        // full picture.
        if (task.PreviewPass) {
            const QImage preview = onWhite(DecodePreview(*page, &task));
            if (!preview.isNull() && !Aborted(&task)) {
                task.Image = TurnImage(preview, task.Rotation);
                return !task.Image.isNull();
            }
            // The flag tells TakeRenderedTask which kind of image it gets, so it must be off
            // before a full decode is delivered.
            task.PreviewPass = false;
        }
        QImage image;
        QSize own;
        QString error;
        if (!DecodeFrame(*page, &task, QRect(), target, image, own, error)) {
            task.ErrorText = error;
            return false;
        }
        if (Aborted(&task))
            return false;
        // The frame's true size goes along with the image, so that a page added with a guessed
        // size can be corrected.
        task.FrameSize = own;
        task.Image = TurnImage(image, task.Rotation);
        return !task.Image.isNull();
    } catch (const std::exception& e) {
        task.ErrorText = QString::fromLocal8Bit(e.what());
        return false;
    }
}

bool TTIFDocumentHandler::TakeRenderedTask(const TWorkTaskPtr& task, TTaskList&, bool& layoutChanged, int& pageIndex)
{
    auto* picture = static_cast<TTIFTask*>(task.get());
    auto* page = static_cast<TTIFDocPage*>(task->Page);
    if (task->Kind != tkRender || !page)
        return false;
    if (OnRenderArrived)
        OnRenderArrived(*picture);
    switch (page->AcceptRenderedTask(task)) {
    case TDocPage::TRenderOutcome::Released:
        // The page does not want this result; its pixels are dropped now rather than with the last
        // reference to the task.
        picture->Image = QImage();
        return false;
    case TDocPage::TRenderOutcome::Failed:
        // A preview stays on show, but nothing better is on its way.
        page->LastError = task->ErrorText;
        // With the flag off GetRenderState reports 0, so a preview whose full rendering failed
        // counts as final.
        page->PreviewOnly = false;
        pageIndex = page->Index;
        return true;
    case TDocPage::TRenderOutcome::Shown:
        break;
    }
    page->LastError.clear();
    page->Image = std::move(picture->Image);
    picture->Image = QImage();
    page->ImageRotation = task->Rotation;
    pageIndex = page->Index;
    if (picture->PreviewPass) {
        // A preview has its own small size, not that of the rendering asked for, so it is recorded
        // under the size it really has.
        page->ImageRect = QRect(QPoint(0, 0), page->Image.size());
        page->PreviewOnly = true;
        page->KeepRendering(page->Image.size(), task->Rotation);
        // The same task makes the full rendering next.
        picture->PreviewPass = false;
        QueueTask(task);
        return true;
    }
    page->PreviewOnly = false;
    page->ImageRect = task->Rect;
    // A page added at a guessed 800 x 1200 whose frame proves to be 1600 x 1200 takes that size
    // now, and the caller learns that the layout must be redone. This happens once per page, on a
    // full rendering only.
    if (page->SizeUnknown && picture->FrameSize.isValid()) {
        page->SizeUnknown = false;
        if (picture->FrameSize != QSize(page->Width, page->Height)) {
            page->Width = picture->FrameSize.width();
            page->Height = picture->FrameSize.height();
            layoutChanged = true;
        }
    }
    page->KeepRendering(task->Rect.size(), task->Rotation);
    return true;
}

void TTIFDocumentHandler::DrawFrameScaled(TTIFDocPage& page, QPainter& canvas, const QRectF& sourceRect)
{
    // Without a clip the whole device is the target, and sourceRect is stretched over it.
    const QRect clip = canvas.hasClipping() ? canvas.clipBoundingRect().toAlignedRect()
                                            : QRect(QPoint(0, 0), QSize(canvas.device()->width(),
                                                                        canvas.device()->height()));
    canvas.fillRect(clip, Qt::white);
    if (clip.isEmpty() || sourceRect.isEmpty())
        return;
    // This decodes on the calling thread and waits here while a rendering holds the lock.
    std::lock_guard<std::recursive_mutex> lock(m_documentLock);
    if (!Loaded)
        return;
    const int rotation = page.EffectiveRotation();
    // The source in the unturned frame's pixels, and the whole frame's size at
    // the scale that maps the source onto the clip rectangle.
    const QTransform turn = turning(rotation, page.Width, page.Height);
    // sourceRect is in turned pixels. On a 200 x 100 page at 90 degrees, the part (0, 0) sized 50
    // x 50 comes from (0, 50) in the frame, with the same size. Rounding outwards keeps border
    // pixels, and the intersection keeps the clip inside the frame.
    const QRect frameClip =
        turn.inverted().mapRect(sourceRect).toAlignedRect().intersected(QRect(0, 0, page.Width, page.Height));
    if (frameClip.isEmpty())
        return;
    const QSize turnedTarget = clip.size();
    QSize target = sideways(rotation) ? turnedTarget.transposed() : turnedTarget;
    // A magnified part is never decoded beyond the budget: the painter
    // stretches the rest.
    while (!BitmapSizeAllowed(target.width(), target.height()) && target.width() > 1 && target.height() > 1)
        target /= 2;
    QImage image;
    QSize own;
    QString error;
    try {
        // With no task given, only closing can stop this decode. On failure the area stays white.
        if (!DecodeFrame(page, nullptr, frameClip, target, image, own, error))
            return;
    } catch (const std::exception&) {
        return;
    }
    image = TurnImage(image, rotation);
    canvas.save();
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    // The image is stretched over the whole clip, as its own size may have been halved above.
    canvas.drawImage(QRect(clip.topLeft(), turnedTarget), image);
    canvas.restore();
}

// Graphic ---------------------------------------------------------------------

TGraphicDocumentHandler::~TGraphicDocumentHandler()
{
    // The worker's tasks use the picture: it ends before the picture goes.
    StopWorker();
    // Closing here, not in the base destructor, lets this class's FreeDocument run.
    Close();
}

bool TGraphicDocumentHandler::LoadDocument(const QString& fileName)
{
    std::unique_ptr<imaging::TGraphic> graphic;
    if (!pdf::engine::CreateGraphicFromFile(fileName, graphic) || !graphic) {
        m_lastError = QStringLiteral("The picture is damaged or of an unknown kind");
        return false;
    }
    // The size comes from the picture's header object and is tested while the picture is still
    // local, so a refused file leaves m_picture untouched.
    const QSize size(graphic->GetWidth(), graphic->GetHeight());
    // Decoded whole and kept as 32-bit pixels: held to the shown-picture
    // budget before anything is decoded.
    if (!ShownPictureSizeAllowed(size.width(), size.height())) {
        m_lastError = size.isEmpty() ? QStringLiteral("The picture has no pixels") : tooLarge(size);
        return false;
    }
    // The picture is decoded once and kept: its class decodes only whole.
    m_picture = graphic->CurrentImage();
    if (m_picture.isNull()) {
        m_lastError = QStringLiteral("The picture cannot be decoded");
        return false;
    }
    return true;
}

bool TGraphicDocumentHandler::BuildPages()
{
    if (m_picture.isNull())
        return false;
    AddPage(m_picture.width(), m_picture.height());
    return true;
}

bool TGraphicDocumentHandler::DecodeFrame(TTIFDocPage&, const TWorkTask*, const QRect& clip, const QSize& target,
                                          QImage& image, QSize& ownSize, QString& error)
{
    ownSize = m_picture.size();
    // The whole picture is already in memory, so this only cuts and scales; there is no read that
    // a cancelled task could stop.
    return FrameOfFullImage(m_picture, clip, target, image, error);
}

void TGraphicDocumentHandler::FreeDocument()
{
    m_picture = QImage();
    TTIFDocumentHandler::FreeDocument();
}

// Pictures of Qt's readers ----------------------------------------------------

TWICDocumentHandler::~TWICDocumentHandler()
{
    StopWorker();
    Close();
}

bool TWICDocumentHandler::LoadDocument(const QString& fileName)
{
    // Nothing is read yet: BuildPages opens the file to measure it, and readFrame opens it afresh
    // for each frame. Errors of the file therefore show up there.
    m_pictureFile = fileName;
    return true;
}

bool TWICDocumentHandler::BuildPages()
{
    imaging::ApplyPictureBudget();
    TAbortableFile device(m_pictureFile, [this] { return AbortLoad.load(); });
    if (!device.OpenRead()) {
        m_lastError = QStringLiteral("The file cannot be read");
        return false;
    }
    // libpng takes a chunk's declared length before its data: a few bytes
    // must not cost a gigabyte.
    if (!PngChunkLengthsFit(device)) {
        m_lastError = QStringLiteral("The picture is damaged or of an unknown kind");
        return false;
    }
    QImageReader reader(&device);
    reader.setAutoTransform(false);
    if (!reader.canRead()) {
        m_lastError = QStringLiteral("The picture is damaged or of an unknown kind");
        return false;
    }
    // Some readers cannot tell their number of frames and give 0 or less; the file then counts as
    // one page. The upper limit keeps a false count from building an endless list.
    const int count = std::clamp(reader.imageCount(), 1, MaxPictureFrames);
    const QSize first = reader.size();
    // Frames after the first take their size from the reader where it knows
    // it without decoding; else the first frame's (Qt lays every frame of an
    // animation on the whole canvas).
    for (int i = 0; i < count && !AbortLoad; ++i) {
        QSize size = first;
        if (i > 0 && reader.jumpToImage(i) && reader.size().isValid())
            size = reader.size();
        // The first frame must have a size, since the others fall back on it. A later frame that
        // reports an empty size takes the first page's and still gets its page.
        if (!size.isValid() || size.isEmpty()) {
            if (i == 0) {
                m_lastError = QStringLiteral("The picture is damaged or of an unknown kind");
                return false;
            }
            size = QSize(m_pages.front()->Width, m_pages.front()->Height);
        }
        AddPage(size.width(), size.height());
    }
    return !m_pages.empty();
}

// This is the step that derived handlers replace: it names the file and the frame in it for a
// page, and DecodeFrame and DecodePreview work from that answer alone.
bool TWICDocumentHandler::FrameFile(TTIFDocPage& page, QString& file, int& frame, QString&)
{
    file = m_pictureFile;
    frame = page.Index;
    return true;
}

bool TWICDocumentHandler::DecodeFrame(TTIFDocPage& page, const TWorkTask* task, const QRect& clip,
                                      const QSize& target, QImage& image, QSize& ownSize, QString& error)
{
    QString file;
    int frame = 0;
    if (!FrameFile(page, file, frame, error))
        return false;
    return readFrame(file, frame, clip, target, [this, task] { return Aborted(task); }, image, ownSize, error);
}

QImage TWICDocumentHandler::DecodePreview(TTIFDocPage& page, const TWorkTask* task)
{
    QString file, error;
    int frame = 0;
    // The EXIF thumbnail shows the file's first picture, so later frames have none. A comic page
    // is always frame 0 of its own file and can have a preview too.
    if (!FrameFile(page, file, frame, error) || frame != 0)
        return {};
    std::unique_ptr<QFile> in;
    if (!SafeCreateFileStreamW(file, fmOpenRead | fmShareDenyNone, in))
        return {};
    // Only the start of the file is read, so the preview costs little even for a very large
    // picture.
    QByteArray thumb = ExifThumbnail(in->read(ExifSearchBytes));
    if (thumb.isEmpty() || Aborted(task))
        return {};
    // The thumbnail lies inside a 64 KiB block, but its header may declare
    // any size: only a small one is decoded.
    QBuffer buffer(&thumb);
    buffer.open(QIODevice::ReadOnly);
    // The format is named, so the bytes are not tried with other decoders. The size comes from the
    // header: 160 x 120 is decoded, while a declared 4000 x 3000 is refused before any pixel is
    // read.
    QImageReader reader(&buffer, "jpeg");
    const QSize size = reader.size();
    QImage image;
    if (!size.isValid() || size.width() > 1024 || size.height() > 1024 || !reader.read(&image))
        return {};
    return image;
}

void TWICDocumentHandler::FreeDocument()
{
    // The name is forgotten first, then the base frees what it holds.
    m_pictureFile.clear();
    TTIFDocumentHandler::FreeDocument();
}

// Comic books -----------------------------------------------------------------

TComicBookDocumentHandler::TComicBookDocumentHandler(QObject* notifyWindow) : TWICDocumentHandler(notifyWindow) {}

TComicBookDocumentHandler::~TComicBookDocumentHandler()
{
    StopWorker();
    Close();
}

bool TComicBookDocumentHandler::LoadDocument(const QString& fileName)
{
    m_book = std::make_unique<imaging::TCBRCBZImage>();
    if (!m_book->LoadFromFile(fileName)) {
        m_lastError = m_book->LastError().isEmpty() ? QStringLiteral("The comic book cannot be read")
                                                    : m_book->LastError();
        // A book that failed to load is dropped at once, so that m_book is set only for one with
        // pages.
        m_book.reset();
        return false;
    }
    if (m_book->PageCount() == 0) {
        m_lastError = QStringLiteral("The comic book holds no pictures");
        m_book.reset();
        return false;
    }
    return true;
}

bool TComicBookDocumentHandler::BuildPages()
{
    // Every page takes the size of the first page that can be measured until
    // it is decoded itself; measuring reads a header, never a whole page.
    // A few damaged entries are passed over; a book of nothing but is not
    // read to its end for its sizes.
    constexpr int MaxUnreadableEntries = 8;
    QSize size;
    int measured = -1;
    QString lastError;
    const int count = m_book->PageCount();
    // The loop ends at the first page that can be measured. With entries 0 and 1 damaged and 2
    // readable, failures is 2, measured is 2, and that page's size serves for all.
    for (int i = 0, failures = 0; i < count && !size.isValid() && failures < MaxUnreadableEntries && !AbortLoad;
         ++i) {
        QString file;
        if (!m_book->ExtractPage(i, file, false)) {
            lastError = m_book->LastError();
            ++failures;
            continue;
        }
        QFile page(file);
        QImageReader reader(&page);
        if (page.open(QIODevice::ReadOnly) && PngChunkLengthsFit(page) && reader.size().isValid()
            && !reader.size().isEmpty()) {
            size = reader.size();
            measured = i;
        } else {
            lastError = QStringLiteral("The picture is damaged or of an unknown kind");
            ++failures;
        }
    }
    // No size at all fails the open; the last entry's error is added as the likely reason.
    if (!size.isValid()) {
        m_lastError = QStringLiteral("No page of the comic book can be read") +
                      (lastError.isEmpty() ? QString() : QStringLiteral(": ") + lastError);
        return false;
    }
    // All pages but the measured one are marked as guessed. Damaged entries get a page too, so
    // page numbers match the book's entries and the error shows up only when that page is
    // rendered.
    for (int i = 0; i < count && !AbortLoad; ++i)
        AddPage(size.width(), size.height(), i != measured);
    return !m_pages.empty();
}

bool TComicBookDocumentHandler::FrameFile(TTIFDocPage& page, QString& file, int& frame, QString& error)
{
    // Each entry is extracted to a file of its own, so its picture is the first frame there.
    frame = 0;
    if (!m_book) {
        error = QStringLiteral("The document is closed");
        return false;
    }
    // Earlier extractions are kept: pages come back as the view scrolls.
    if (!m_book->ExtractPage(page.Index, file, false)) {
        error = m_book->LastError().isEmpty() ? QStringLiteral("The page cannot be extracted") : m_book->LastError();
        return false;
    }
    return true;
}

void TComicBookDocumentHandler::FreeDocument()
{
    m_book.reset();
    TWICDocumentHandler::FreeDocument();
}

// Registration ----------------------------------------------------------------

void RegisterPictureDocumentHandlers()
{
    // The lock keeps two threads that call this function from registering at the same time. Each
    // factory only builds a handler for its kind of document; the window passed in becomes the
    // handler's notify window.
    std::lock_guard<std::mutex> guard(factoryMutex());
    RegisterDocumentHandlerFactory(THandlerKind::Tiff, [](QObject* window) -> std::unique_ptr<TDocumentRenderHandler> {
        return std::make_unique<TTIFDocumentHandler>(window);
    });
    RegisterDocumentHandlerFactory(THandlerKind::Jpeg2000,
                                   [](QObject* window) -> std::unique_ptr<TDocumentRenderHandler> {
                                       return std::make_unique<TGraphicDocumentHandler>(window);
                                   });
    RegisterDocumentHandlerFactory(THandlerKind::Picture,
                                   [](QObject* window) -> std::unique_ptr<TDocumentRenderHandler> {
                                       return std::make_unique<TWICDocumentHandler>(window);
                                   });
    RegisterDocumentHandlerFactory(THandlerKind::Comic, [](QObject* window) -> std::unique_ptr<TDocumentRenderHandler> {
        return std::make_unique<TComicBookDocumentHandler>(window);
    });
}

} // namespace tessivo::reader
