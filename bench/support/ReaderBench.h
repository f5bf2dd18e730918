// What the reader benchmarks share: a view that only holds its document,
// and serving the window thread's events until a condition holds.
#pragma once

#include "reader/framework/ReaderDocuments.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace tessivo::bench {

class TBenchView final : public reader::IDocumentView {
public:
    void SetDocument(reader::IGenericDocument* document, const reader::TDocReaderState*) override
    {
        m_document = document;
    }
    reader::IGenericDocument* Document() override { return m_document; }
    void PagesRendered(const std::vector<int>&, bool) override {}

private:
    reader::IGenericDocument* m_document = nullptr;
};

// The reader's documents as a benchmark process opens them: a window
// object to own them and a view that only holds the document shown.
struct TBenchDocuments {
    QObject Window;
    TBenchView View;
    reader::TReaderDocuments Documents{&Window};
    TBenchDocuments() { Documents.View = &View; }
};

// False after two minutes without done.
inline bool serveUntil(const std::function<bool()>& done)
{
    QElapsedTimer guard;
    guard.start();
    while (!done()) {
        if (guard.elapsed() > 120000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
    }
    return true;
}

// Opens file in the background as the reader does and serves the window
// thread until the open settled (a password asked for settles it too): the
// loaded handler, or null.
inline reader::TDocumentRenderHandler* openSettled(reader::TReaderDocuments& documents, const QString& file)
{
    bool settled = false;
    documents.OnOpenSettled = [&] { settled = true; };
    documents.OnPasswordNeeded = [&](const reader::TWorkTaskPtr&) { settled = true; };
    const bool opened =
        documents.OpenDocument(file, nullptr, false, nullptr, true, 0, 0) && serveUntil([&] { return settled; });
    documents.OnOpenSettled = nullptr;
    documents.OnPasswordNeeded = nullptr;
    reader::TDocumentRenderHandler* handler = opened ? documents.CurrentHandler() : nullptr;
    return handler && handler->Loaded ? handler : nullptr;
}

} // namespace tessivo::bench
