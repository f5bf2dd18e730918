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

} // namespace tessivo::bench
