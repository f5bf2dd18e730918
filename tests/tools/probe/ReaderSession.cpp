/*
 * Drives a reader document open from start to finish without a user. Open starts the work and then
 * runs the event loop through ServeUntil, while callbacks on Documents supply further passwords
 * and record in m_settled that the open has ended. The constructor wires the view and that
 * callback, so both are in place before the first Open.
 */
#include "ReaderSession.h"

#include "core/shell/ShellFunctions.h"
#include "platform/shell/ShellInterfaces.h"
#include "reader/pdf/PdfDocumentHandler.h"
#include "reader/pictures/PictureDocuments.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <chrono>
#include <thread>

namespace tessivo::probe {

using namespace tessivo::reader;

void RegisterReaderKinds()
{
    RegisterPdfDocumentHandler();
    RegisterPictureDocumentHandlers();
}

TReaderSession::TReaderSession()
{
    RegisterReaderKinds();
    Documents.View = &View;
    Documents.OnOpenSettled = [this] { m_settled = true; };
}

TReaderSession::~TReaderSession() = default;

bool TReaderSession::ServeUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.setInterval(2);
    tick.start();
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
    }
    return true;
}

bool TReaderSession::Open(const QString& file, const QStringList& passwords, bool fromStream, bool holdWindowThread,
                          QString& error)
{
    platform::com::ComPtr<IStream> stream;
    if (fromStream) {
        const HRESULT hr = DynSHCreateStreamOnFileEx(file, STGM_READ, 0, false, nullptr, stream.put());
        if (FAILED(hr) || !stream) {
            error = QStringLiteral("The file cannot be read as a stream: %1").arg(QStringLiteral("0x%1").arg(quint32(hr), 8, 16, QLatin1Char(u'0')));
            return false;
        }
    }
    // Cleared before OpenDocument, so that a flag left from an earlier Open cannot end the wait
    // below at once.
    m_settled = false;
    m_task.reset();
    int round = 0;
    // Starts at 1 because passwords[0] goes along with OpenDocument itself. With two passwords,
    // round 1 queues the task again with passwords[1], and round 2 finds none left and sets
    // roundsOver.
    int nextPassword = 1;
    bool roundsOver = false;
    Documents.OnPasswordNeeded = [&](const TWorkTaskPtr& task) {
        m_task = task;
        ++round;
        if (OnRound)
            OnRound(round, task->Error);
        if (nextPassword < passwords.size()) {
            task->Password = passwords[nextPassword++];
            task->Owner->QueueTask(task);
        } else {
            roundsOver = true;
        }
    };
    // The callback captures locals of this call by reference, so it must be removed on each way
    // out, early returns included.
    struct Forget {
        TReaderDocuments& documents;
        ~Forget() { documents.OnPasswordNeeded = nullptr; }
    } forget{Documents};
    // Size 0: the handler asks the stream for it.
    if (!Documents.OpenDocument(file, stream, false, nullptr, true, 0, 0, &error,
                                passwords.isEmpty() ? QString() : passwords.front()))
        return false;
    m_task = Documents.PendingOpenTask();
    TDocumentRenderHandler* handler = Handler();
    if (OnNotice)
        QObject::connect(handler, &TDocumentRenderHandler::readerNotify, &Window,
                         [this](int kind, const QVariant&) { OnNotice(kind); });
    if (holdWindowThread) {
        // The window thread does nothing but wait: a worker that needed it
        // would never finish.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // No events are processed in this loop; it only polls the handler's state. What was queued
        // for this thread meanwhile is delivered by ServeUntil below.
        while (handler->DoneCount() == 0 && !handler->WorkSettled()) {
            if (std::chrono::steady_clock::now() > deadline) {
                error = QStringLiteral("The open did not finish while the window thread was busy");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Running out of passwords ends the wait too, so true means that the attempt came to an end,
    // not that the document opened.
    if (!ServeUntil([&] { return m_settled || roundsOver; }, 300000)) {
        error = QStringLiteral("The open did not finish");
        return false;
    }
    return true;
}

} // namespace tessivo::probe
