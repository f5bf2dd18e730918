#pragma once
// A document opened in the reader as its form opens one: the handler the
// registered factory of the file's kind makes, the open task on the
// handler's worker, the password panel's rounds, and a page view that only
// records what it is told. Shared by the probe's reader commands, whatever
// the document's kind.

#include "reader/framework/ReaderDocuments.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <functional>
#include <set>

namespace tessivo::probe {

class TProbeDocumentView final : public reader::IDocumentView {
public:
    void SetDocument(reader::IGenericDocument* document, const reader::TDocReaderState*) override
    {
        m_document = document;
    }
    reader::IGenericDocument* Document() override { return m_document; }
    void PagesRendered(const std::vector<int>& pageIndexes, bool layoutChanged) override
    {
        Rendered.insert(pageIndexes.begin(), pageIndexes.end());
        LayoutChanged = LayoutChanged || layoutChanged;
    }
    std::set<int> Rendered;
    // Whether a rendering made the view lay its pages out again.
    bool LayoutChanged = false;

private:
    reader::IGenericDocument* m_document = nullptr;
};

// Makes the document kinds of this build known to the framework.
void RegisterReaderKinds();

class TReaderSession {
public:
    TReaderSession();
    ~TReaderSession();

    QObject Window;
    TProbeDocumentView View;  // outlives the documents, which detach from it
    reader::TReaderDocuments Documents{&Window};
    // Told of each notification of the handler (readerNotify) and of each
    // failed password round (K from 1, the task's error).
    std::function<void(int kind)> OnNotice;
    std::function<void(int round, int error)> OnRound;

    // Opens file (from a stream over it when fromStream). The first password
    // goes with the open, each further one answers one round of the
    // password panel. With holdWindowThread the window thread serves no
    // events until the worker has finished the open (nothing the worker does
    // may wait for it). False with error when the open could not start or
    // did not settle.
    bool Open(const QString& file, const QStringList& passwords, bool fromStream, bool holdWindowThread,
              QString& error);
    reader::TDocumentRenderHandler* Handler() const { return Documents.CurrentHandler(); }
    // The open task's last outcome.
    int OpenError() const { return m_task ? m_task->Error : 0; }
    QString OpenErrorText() const { return m_task ? m_task->ErrorText : QString(); }

    // Serves the window thread's events until done answers true (checked at
    // least every 2 ms) or timeoutMs pass; true when done.
    static bool ServeUntil(const std::function<bool()>& done, int timeoutMs);

private:
    reader::TWorkTaskPtr m_task;
    bool m_settled = false;
};

} // namespace tessivo::probe
