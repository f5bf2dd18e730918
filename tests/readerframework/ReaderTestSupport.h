#pragma once
// Helpers of the reader framework's tests: the one application object, and
// a page view that records what the framework asks of it.

#include "reader/framework/GenericDocument.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

namespace tessivo::test {

inline void ensureReaderApplication()
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "tessivo_tests_readerframework";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
}

// Serves the window thread's events until done answers true. A wait that
// never ends is a lost wake-up or a lost hand-over: it fails the test after
// a minute rather than hanging it.
inline bool serveUntil(const std::function<bool()>& done)
{
    QElapsedTimer guard;
    guard.start();
    while (!done()) {
        if (guard.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::yieldCurrentThread();
    }
    return true;
}

class TRecordingView : public reader::IDocumentView {
public:
    void SetDocument(reader::IGenericDocument* document, const reader::TDocReaderState*) override
    {
        m_document = document;
        ++Attachments;
    }
    reader::IGenericDocument* Document() override { return m_document; }
    void PagesRendered(const std::vector<int>& pageIndexes, bool) override
    {
        Redraws.push_back(pageIndexes);
        OnWindowThread = OnWindowThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    int Attachments = 0;
    std::vector<std::vector<int>> Redraws;
    bool OnWindowThread = true;

private:
    reader::IGenericDocument* m_document = nullptr;
};

} // namespace tessivo::test
