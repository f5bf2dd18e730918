#pragma once
// TReaderDocuments: the reader form's routines that choose a handler for a
// file, open documents in it (reusing a handler of the same kind with its
// thread), take the handlers' finished tasks and release handlers. The form
// wires its page view and its reactions (recent documents, password panel,
// outline, active-document change) into it.
//
// Handler kinds register a factory by kind; a kind without one in a build
// fails the open with "No viewer for this kind of file in this build".

#include "reader/framework/DocumentRenderHandler.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tessivo::reader {

enum class THandlerKind { None, Pdf, Comic, Picture, Tiff, Jpeg2000 };

// "pdf", "comic", "picture", "tiff", "jpeg2000", "none".
QString HandlerKindName(THandlerKind kind);

using THandlerFactory = std::function<std::unique_ptr<TDocumentRenderHandler>(QObject* notifyWindow)>;
// Registers (or, with an empty factory, removes) the factory of a kind;
// process-wide.
void RegisterDocumentHandlerFactory(THandlerKind kind, THandlerFactory factory);
bool HasDocumentHandlerFactory(THandlerKind kind);

// The extension lists the kinds are chosen by (dotted, lower case).
QString ComicBookExtensions();   // ".cbr.cbz.cb7.cbt.cba"
QString TiffExtensions();        // ".tif.tiff": the TIFF class reads every page
QString Jpeg2000Extensions();    // ".jp2.j2k.jpc.jpf.jpx"
// Every extension Qt's installed image readers decode: their format names
// and the MIME database's extensions of their types (the open dialog's).
QString ReaderPictureExtensions();

// Whether the first 1024 bytes of the file hold "%PDF-".
bool StartsLikePdf(const QString& fileName);

// Starts loading the PDF engine on a thread of its own, so that a window
// being built meanwhile does not wait for it; the first question whether
// the engine is there waits for that load. Call it on the window thread.
void PreloadPdfEngine();

// The kind for a file: a file whose first 1024 bytes hold "%PDF-" is a PDF
// whatever its name (when the engine can be loaded); else by its extension,
// lower-cased: ".pdf" (engine loadable), the comic books, ".tif.tiff", the
// image readers' list, JPEG 2000; else None. error gets the message of a
// file no kind claims: "No viewer for files of type .xyz".
THandlerKind GetHandlerClassForFile(const QString& fileName, QString* error = nullptr);

class TReaderDocuments {
public:
    explicit TReaderDocuments(QObject* notifyWindow);
    // Releases and frees every handler.
    ~TReaderDocuments();
    TReaderDocuments(const TReaderDocuments&) = delete;
    TReaderDocuments& operator=(const TReaderDocuments&) = delete;

    // The form's page view; null before it exists.
    IDocumentView* View = nullptr;
    // The form's reactions.
    std::function<void(const QString& fileName)> OnAddToRecentDocuments;
    // An open the handler could not finish without a password (the task
    // is kept for the password panel, which queues it again).
    std::function<void(const TWorkTaskPtr& task)> OnPasswordNeeded;
    // The open succeeded or failed for good: the panel closes.
    std::function<void()> OnOpenSettled;
    std::function<void()> OnActiveDocumentChange;
    std::function<void(TDocumentRenderHandler& handler)> OnFillOutline;
    // Whether a finished open of the current document loads its outline
    // (not in a preview pane, and the side panel is open).
    std::function<bool()> OutlineWanted;
    // Told when the page-number box and the page total are enabled or not.
    std::function<void(bool enabled)> OnPageControlsEnabled;

    // The handler of the active tab, or null.
    TDocumentRenderHandler* CurrentHandler() const { return m_current; }
    // The active tab changed to this handler (null: an empty tab).
    void SetCurrentHandler(TDocumentRenderHandler* handler) { m_current = handler; }
    const std::vector<std::unique_ptr<TDocumentRenderHandler>>& Handlers() const { return m_handlers; }
    TWorkTaskPtr PendingOpenTask() const { return m_pendingOpen; }
    void ForgetPendingOpenTask() { m_pendingOpen.reset(); }
    // The open that settled last (for its error code and message while
    // OnOpenSettled runs).
    TWorkTaskPtr SettledOpenTask() const { return m_settledOpen; }

    // Opens a document in the current tab's handler, or in a new one when
    // the kind differs (the old one released and freed). False with error
    // when no kind claims the file or its kind has no factory here. With
    // inBackground the open task is queued; else it runs at once and is
    // handed to ProcessDoneTasks. password goes with the first attempt (a
    // password given on the command line); the panel's rounds follow.
    bool OpenDocument(const QString& fileName, const platform::com::ComPtr<IStream>& stream, bool deleteOnClose,
                      const TPDFLink* destination, bool inBackground, std::uint32_t streamSizeLow,
                      std::uint32_t streamSizeHigh, QString* error = nullptr, const QString& password = QString());
    // The handlers' OnTasksDone: takes every task out of done.
    void ProcessDoneTasks(TTaskList& done);
    // Ends the handler's worker; with freeIt detaches it from the view,
    // frees it and sets handler to null.
    void ReleaseDocumentHandler(TDocumentRenderHandler*& handler, bool freeIt);
    // Hands a loaded handler, its worker still running, to another form's
    // documents (a tab moved to the other view): from then on its notices
    // and finished tasks go to that form. False, and nothing changes, when
    // the handler is not here, is not loaded or its open has not settled.
    bool TransferHandler(TDocumentRenderHandler* handler, TReaderDocuments& to);

private:
    QObject* m_notifyWindow;
    std::vector<std::unique_ptr<TDocumentRenderHandler>> m_handlers;
    std::map<const TDocumentRenderHandler*, THandlerKind> m_kinds;
    TDocumentRenderHandler* m_current = nullptr;
    TWorkTaskPtr m_pendingOpen;
    TWorkTaskPtr m_settledOpen;
};

} // namespace tessivo::reader
