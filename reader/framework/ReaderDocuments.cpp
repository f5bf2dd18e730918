/*
 * Picks the kind of handler for a file and does the form's share of opening, showing and closing
 * documents. OpenDocument reuses the current handler when the kind matches, or makes one through
 * the registered factory, and gives it an open task. Finished tasks come back in batches to
 * ProcessDoneTasks, which passes results to the view and to the form's callbacks. The factory
 * table is process-wide and has a mutex; the handler list, the kinds map and the current and
 * pending pointers have no lock here and belong to the window thread. A kind's factory must be
 * registered before a file of that kind is opened.
 */
#include "reader/framework/ReaderDocuments.h"

#include "core/text/StrUtils.h"
#include "imaging/pdfium/PdfiumBinding.h"
#include "imaging/pictures/ImageFileDialogFilter.h"
#include "imaging/pictures/WICImage.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <future>
#include <map>
#include <mutex>

namespace tessivo::reader {

namespace {

// Built on first use, so that a factory can be registered during static initialisation, whatever
// the order of the source files.
std::mutex& factoriesMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<THandlerKind, THandlerFactory>& factories()
{
    static std::map<THandlerKind, THandlerFactory> table;
    return table;
}

// Returns a copy, so the factory runs after the lock is released. Looking up with find keeps a
// mere question from adding an empty entry.
THandlerFactory factoryFor(THandlerKind kind)
{
    std::lock_guard<std::mutex> guard(factoriesMutex());
    auto it = factories().find(kind);
    return it == factories().end() ? THandlerFactory() : it->second;
}

std::future<bool>& enginePreload()
{
    static std::future<bool> preload;
    return preload;
}

// Asked once, silently: a build or an installation without the engine
// opens no PDF, and asking again on every file would not change that.
bool engineAvailable()
{
    // The answer is kept for the life of the process, a failure included. Using wait, not get,
    // leaves the future valid, so a later PreloadPdfEngine starts no second load.
    static const bool available = [] {
        if (enginePreload().valid())
            enginePreload().wait();
        return imaging::EnsurePdfiumLoaded(true);
    }();
    return available;
}


} // namespace

void PreloadPdfEngine()
{
    // The future has to be stored: one returned by std::async and dropped at once would block here
    // until the load ended.
    if (!enginePreload().valid())
        enginePreload() = std::async(std::launch::async, [] { return imaging::EnsurePdfiumLoaded(true); });
}

bool StartsLikePdf(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The marker may follow other bytes, but must lie wholly within the 1024 read: one starting at
    // offset 1019 is found, one at 1020 is cut short. A shorter file is simply searched to its
    // end.
    return file.read(1024).contains("%PDF-");
}

QString HandlerKindName(THandlerKind kind)
{
    switch (kind) {
    case THandlerKind::Pdf:
        return QStringLiteral("pdf");
    case THandlerKind::Comic:
        return QStringLiteral("comic");
    case THandlerKind::Picture:
        return QStringLiteral("picture");
    case THandlerKind::Tiff:
        return QStringLiteral("tiff");
    case THandlerKind::Jpeg2000:
        return QStringLiteral("jpeg2000");
    case THandlerKind::None:
        break;
    }
    return QStringLiteral("none");
}

void RegisterDocumentHandlerFactory(THandlerKind kind, THandlerFactory factory)
{
    std::lock_guard<std::mutex> guard(factoriesMutex());
    if (factory)
        factories()[kind] = std::move(factory);
    else
        factories().erase(kind);
}

bool HasDocumentHandlerFactory(THandlerKind kind) { return bool(factoryFor(kind)); }

QString ComicBookExtensions() { return QStringLiteral(".cbr.cbz.cb7.cbt.cba"); }

QString TiffExtensions() { return QStringLiteral(".tif.tiff"); }

QString Jpeg2000Extensions() { return QStringLiteral(".jp2.j2k.jpc.jpf.jpx"); }

QString ReaderPictureExtensions()
{
    // The readers' format names, and the extensions the open dialog offers
    // for their types: a file picked there must find its handler.
    static const QString list = [] {
        QString known = QString::fromLatin1(imaging::GetWICDecoderExtensions());
        imaging::TFileFormatInfoArray formats;
        imaging::GetWICDecoderFormats(known, formats);
        return known;
    }();
    return list;
}

// The order of the tests decides between overlapping claims. Content comes before the name, TIFF
// before the general picture list, and JPEG 2000 last, so it gets only what the image readers do
// not list.
THandlerKind GetHandlerClassForFile(const QString& fileName, QString* error)
{
    if (engineAvailable() && StartsLikePdf(fileName))
        return THandlerKind::Pdf;
    // Only the last suffix counts: "scan.v2.TIF" gives ".tif".
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    const QString ext = suffix.isEmpty() ? QString() : u'.' + suffix;
    if (!ext.isEmpty()) {
        // Reached by a .pdf file without the marker or one that could not be read; the PDF handler
        // still gets it. Without the engine the name goes on to the lists below.
        if (ext == QLatin1String(".pdf") && engineAvailable())
            return THandlerKind::Pdf;
        if (ExtInList(ext, ComicBookExtensions()))
            return THandlerKind::Comic;
        if (ExtInList(ext, TiffExtensions()))
            return THandlerKind::Tiff;
        if (ExtInList(ext, ReaderPictureExtensions()))
            return THandlerKind::Picture;
        if (ExtInList(ext, Jpeg2000Extensions()))
            return THandlerKind::Jpeg2000;
    }
    if (error)
        *error = ext.isEmpty() ? QStringLiteral("No viewer for files without an extension")
                               : QStringLiteral("No viewer for files of type %1").arg(ext);
    return THandlerKind::None;
}

TReaderDocuments::TReaderDocuments(QObject* notifyWindow) : m_notifyWindow(notifyWindow) {}

TReaderDocuments::~TReaderDocuments()
{
    // Each release erases its handler from m_handlers, which ends the loop. The local pointer is
    // needed because the call sets its argument to null.
    while (!m_handlers.empty()) {
        TDocumentRenderHandler* handler = m_handlers.back().get();
        ReleaseDocumentHandler(handler, true);
    }
}

bool TReaderDocuments::OpenDocument(const QString& fileName, const platform::com::ComPtr<IStream>& stream,
                                    bool deleteOnClose, const TPDFLink* destination, bool inBackground,
                                    std::uint32_t streamSizeLow, std::uint32_t streamSizeHigh, QString* error,
                                    const QString& password)
{
    QString why;
    const THandlerKind kind = GetHandlerClassForFile(fileName, &why);
    if (kind == THandlerKind::None) {
        if (error)
            *error = why;
        return false;
    }
    const THandlerFactory factory = factoryFor(kind);
    if (!factory) {
        if (error)
            *error = QStringLiteral("No viewer for this kind of file in this build");
        return false;
    }
    TDocumentRenderHandler* handler = m_current;
    if (handler && m_kinds[handler] == kind) {
        // Same kind: the handler and its thread stay; a load still running
        // fails fast.
        handler->CancelAll();
        handler->AbortLoad = true;
    } else {
        if (handler) {
            // Cleared before the release, which waits for the worker and may serve its calls
            // meanwhile. From here the old document is gone, even if the factory then returns
            // nothing.
            m_current = nullptr;
            ReleaseDocumentHandler(handler, true);
        }
        std::unique_ptr<TDocumentRenderHandler> made = factory(m_notifyWindow);
        if (!made) {
            if (error)
                *error = QStringLiteral("No viewer for this kind of file in this build");
            return false;
        }
        handler = made.get();
        // Set before Start, so that no finished task can find the callback missing. It captures
        // this object, so TransferHandler must replace it when the handler moves.
        handler->OnTasksDone = [this](TTaskList& done) { ProcessDoneTasks(done); };
        m_kinds[handler] = kind;
        m_handlers.push_back(std::move(made));
        handler->Start();
        m_current = handler;
    }
    TWorkTaskPtr task = handler->NewOpenTask(destination);
    task->FileName = fileName;
    task->Stream = stream;
    task->StreamSizeLow = streamSizeLow;
    task->StreamSizeHigh = streamSizeHigh;
    task->Password = password;
    // For the new document: the Close that ends the previous one (run by the
    // open task) deletes a file only when that one was opened so.
    handler->DeleteOnClose = deleteOnClose;
    // Recorded before the task runs, because ProcessDoneTasks compares against it, and without
    // inBackground does so before this function returns.
    m_pendingOpen = task;
    if (inBackground) {
        handler->QueueTask(task);
    } else if (task->Run(*handler)) {
        TTaskList done{task};
        ProcessDoneTasks(done);
    }
    // True means an open task was issued, not that the document loaded.
    return true;
}

void TReaderDocuments::ProcessDoneTasks(TTaskList& done)
{
    TTaskList releaseList;
    std::vector<int> rendered;
    bool layoutChanged = false;
    TTaskList tasks;
    // Emptying the caller's list first means the loop walks a list that the callbacks below cannot
    // change.
    tasks.swap(done);
    for (const TWorkTaskPtr& task : tasks) {
        TDocumentRenderHandler* owner = task->Owner;
        const bool current = owner && owner == m_current;
        switch (task->Kind) {
        case tkOpen: {
            if (OnPageControlsEnabled)
                OnPageControlsEnabled(m_current && m_current->GetPageCount() > 0);
            if (task->Cancelled || !owner)
                break;
            const bool loadOutline = current && OutlineWanted && OutlineWanted();
            // A background tab's open gets no view, so the page on screen stays. True also covers
            // an open that failed for good, hence the test of Loaded. The recent list takes only
            // names with a folder: "/docs/a.pdf" is added, a bare "a.pdf" is not.
            if (owner->OpenFinished(task, current ? View : nullptr, loadOutline)) {
                // Only a document that opened goes on the recent list (a
                // failed open leaves the handler's previous name in place).
                if (owner->Loaded && !owner->DeleteOnClose && !owner->FileName.isEmpty() &&
                    QFileInfo(owner->FileName).fileName() != owner->FileName && OnAddToRecentDocuments)
                    OnAddToRecentDocuments(owner->FileName);
                // The form's pending open may by now be another tab's.
                if (m_pendingOpen == task)
                    m_pendingOpen.reset();
                m_settledOpen = task;
                if (OnOpenSettled)
                    OnOpenSettled();
                m_settledOpen.reset();
            } else if (OnPasswordNeeded) {
                // The pending open is kept here for another attempt; without this callback nobody
                // can supply a password, so the branch below drops it.
                OnPasswordNeeded(task);
            } else if (m_pendingOpen == task) {
                m_pendingOpen.reset();
            }
            if (OnActiveDocumentChange)
                OnActiveDocumentChange();
            break;
        }
        case tkLoadOutline:
            if (current && !task->Cancelled && OnFillOutline)
                OnFillOutline(*owner);
            break;
        default: {
            if (!owner)
                break;
            int pageIndex = -1;
            // The call must stay to the left of the test for current: background tabs also need
            // their renderings taken into their pages, though only the current one is redrawn.
            if (owner->TakeRenderedTask(task, releaseList, layoutChanged, pageIndex) && current)
                rendered.push_back(pageIndex);
            break;
        }
        }
    }
    if (!rendered.empty() && View)
        View->PagesRendered(rendered, layoutChanged);
    // Queued only after the redraw, so the worker does not free old data ahead of it.
    for (const TWorkTaskPtr& release : releaseList)
        release->Owner->QueueTask(release);
}

// With freeIt false only the worker ends and the handler stays listed. Pass a local copy, not
// m_current itself: clearing m_current below would null the reference before the handler is found
// and freed.
void TReaderDocuments::ReleaseDocumentHandler(TDocumentRenderHandler*& handler, bool freeIt)
{
    if (!handler)
        return;
    handler->StopWorker();
    if (!freeIt)
        return;
    // The view and the pending task hold plain pointers to the handler, so both are dropped before
    // it is destroyed.
    if (View && View->Document() == handler)
        View->SetDocument(nullptr, nullptr);
    if (m_current == handler)
        m_current = nullptr;
    if (m_pendingOpen && m_pendingOpen->Owner == handler)
        m_pendingOpen.reset();
    m_kinds.erase(handler);
    for (auto it = m_handlers.begin(); it != m_handlers.end(); ++it)
        if (it->get() == handler) {
            // This destroys the handler and invalidates the iterator, so the loop must stop here.
            m_handlers.erase(it);
            break;
        }
    handler = nullptr;
}

bool TReaderDocuments::TransferHandler(TDocumentRenderHandler* handler, TReaderDocuments& to)
{
    // Loaded alone is not enough: a reused handler can have its next open pending, and that task
    // is tracked in this form.
    if (!handler || &to == this || !handler->Loaded || (m_pendingOpen && m_pendingOpen->Owner == handler))
        return false;
    auto it = std::find_if(m_handlers.begin(), m_handlers.end(),
                           [handler](const std::unique_ptr<TDocumentRenderHandler>& h) { return h.get() == handler; });
    if (it == m_handlers.end())
        return false;
    if (View && View->Document() == handler)
        View->SetDocument(nullptr, nullptr);
    if (m_current == handler)
        m_current = nullptr;
    to.m_kinds[handler] = m_kinds[handler];
    m_kinds.erase(handler);
    to.m_handlers.push_back(std::move(*it));
    // Removes only the emptied slot; the handler itself now belongs to the target, which does not
    // make it current.
    m_handlers.erase(it);
    handler->NotifyWindow = to.m_notifyWindow;
    handler->OnTasksDone = [target = &to](TTaskList& done) { target->ProcessDoneTasks(done); };
    return true;
}

} // namespace tessivo::reader
